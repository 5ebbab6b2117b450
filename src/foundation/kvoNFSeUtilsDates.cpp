// Dates, numbers, documents and encodings of the foundation.
#include "foundation/kvoNFSeUtilsDates.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// ---- date number groups --------------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Removes the first code point of text (a separator).
void DropOneCharacter(std::string& text) {
    size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    text.erase(0, length);
}

// The run of digits that starts text, taken off together with the separator after it; empty
// (and nothing taken) when text does not start with a digit.
std::string TakeDigits(std::string& text) {
    size_t end = 0;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end == 0) return {};
    std::string digits = text.substr(0, end);
    text.erase(0, end);
    if (!text.empty()) DropOneCharacter(text);
    return digits;
}

// A group as a number; a run too long for any date part saturates and is rejected later.
int GroupValue(std::string_view digits) {
    long long value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > 1'000'000'000) return 1'000'000'000;
    }
    return static_cast<int>(value);
}

int TakeGroup(std::string& text) { return GroupValue(TakeDigits(text)); }

// Reads year, month, day, hour, minute, second and, when a "." follows, the fraction of the
// second from the front of text; aOriginal names the input in the error.
rtl::TDateTime ReadNumberGroups(std::string text, std::string_view aOriginal) {
    rtl::DateParts parts;
    parts.year = TakeGroup(text);
    parts.month = TakeGroup(text);
    parts.day = TakeGroup(text);
    parts.hour = TakeGroup(text);
    parts.minute = TakeGroup(text);
    const bool hasFraction = text.find('.') != std::string::npos;
    parts.second = TakeGroup(text);
    if (hasFraction) {
        std::string fraction = TakeDigits(text).substr(0, 3);
        fraction.resize(3, '0');
        parts.millisecond = GroupValue(fraction);
    }
    rtl::TDateTime value = 0;
    if (!rtl::TryEncodeDateTime(parts, value))
        throw rtl::EConvertError("'" + std::string(aOriginal) + "' is not a valid date and time");
    return value;
}

// An empty text is an error; a leading "-" is dropped.
std::string WithoutLeadingMinus(std::string_view aText) {
    if (aText.empty()) throw rtl::EConvertError("");
    return std::string(aText.front() == '-' ? aText.substr(1) : aText);
}

// ---- documents -----------------------------------------------------------------------------

std::string WithoutMaskChars(std::string_view aText) {
    std::string out;
    for (const char c : aText)
        if (c != '/' && c != '-' && c != '.') out.push_back(c);
    return out;
}

// Places the characters of value into the "9"/"A" positions of mask, inserting its literal
// characters; a position left without a character shows "_".
std::string ApplyEditMask(std::string_view mask, std::string_view value) {
    std::string out;
    size_t next = 0;
    for (const char m : mask) {
        if (m == '9' || m == 'A')
            out.push_back(next < value.size() ? value[next++] : '_');
        else
            out.push_back(m);
    }
    return out;
}

bool IsDigitText(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// The width mask of the city's series setting, trimmed; empty when unset.
std::string SerieWidthMask(const std::string& aIniFileName, std::string_view aCity,
                           TAmbienteKind aAmbiente) {
    return rtl::Trim(
        ReadCityIniString(aIniFileName, aCity, "SerieFormatarZerosEsquerda", "", aAmbiente));
}

// ---- XML names from JSON keys ---------------------------------------------------------------

struct CodePointRange {
    char32_t first, last;
};

// XML 1.0 NameStartChar without ":", which would need a declared namespace prefix.
constexpr CodePointRange kNameStart[] = {
    {'A', 'Z'},         {'_', '_'},         {'a', 'z'},         {0xC0, 0xD6},
    {0xD8, 0xF6},       {0xF8, 0x2FF},      {0x370, 0x37D},     {0x37F, 0x1FFF},
    {0x200C, 0x200D},   {0x2070, 0x218F},   {0x2C00, 0x2FEF},   {0x3001, 0xD7FF},
    {0xF900, 0xFDCF},   {0xFDF0, 0xFFFD},   {0x10000, 0xEFFFF},
};
// What NameChar adds to NameStartChar.
constexpr CodePointRange kNameRest[] = {
    {'-', '-'}, {'.', '.'}, {'0', '9'}, {0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040},
};

template <size_t N>
bool InRanges(char32_t cp, const CodePointRange (&ranges)[N]) {
    for (const CodePointRange& r : ranges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

bool IsNameStart(char32_t cp) { return InRanges(cp, kNameStart); }
bool IsNameChar(char32_t cp) { return IsNameStart(cp) || InRanges(cp, kNameRest); }

// The key as an element name: characters that may not stand in a name become "_", and a name
// that cannot start with its first character gets "_" in front.
std::string ElementName(std::string_view key) {
    const std::u32string cps = rtl::ToCodePoints(key);
    std::string name;
    if (cps.empty() || !IsNameStart(cps.front())) name.push_back('_');
    for (const char32_t cp : cps) {
        if (IsNameChar(cp))
            rtl::AppendUtf8(name, cp);
        else
            name.push_back('_');
    }
    return name;
}

// ---- JSON -> XML ---------------------------------------------------------------------------

std::string Element(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

std::string MemberXml(const std::string& name, std::string_view key,
                      const nlohmann::ordered_json& value,
                      const std::vector<std::string>& moneyKeys);

// A JSON text as XML text: escaped, and no C0 control character left, which XML cannot hold
// (not even as a reference) and a refusal's message may carry: tab, line feed and carriage
// return become character references, the others a blank.
std::string XmlText(std::string_view text) {
    std::string xml;
    for (const char c : XmlEscapeBasic(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20)
            xml.push_back(c);
        else if (c == '\t' || c == '\n' || c == '\r')
            xml += "&#" + std::to_string(u) + ";";
        else
            xml.push_back(' ');
    }
    return xml;
}

// The content of the element for value: nested elements for an object or array, else the
// value's text.
std::string ValueXml(const std::string& name, std::string_view key,
                     const nlohmann::ordered_json& value,
                     const std::vector<std::string>& moneyKeys) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::null:
            return {};
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case nlohmann::ordered_json::value_t::number_float:
            return FloatToDotText(value.get<double>());
        case nlohmann::ordered_json::value_t::number_integer:
            return IsMoneyKey(key, moneyKeys) ? FloatToDotText(value.get<double>())
                                              : std::to_string(value.get<long long>());
        case nlohmann::ordered_json::value_t::number_unsigned:
            return IsMoneyKey(key, moneyKeys)
                       ? FloatToDotText(value.get<double>())
                       : std::to_string(value.get<unsigned long long>());
        case nlohmann::ordered_json::value_t::object:
            return JsonToXml(value, moneyKeys);
        case nlohmann::ordered_json::value_t::array: {
            // An array inside an array repeats the member's name one level down.
            std::string items;
            for (const nlohmann::ordered_json& item : value)
                items += MemberXml(name, key, item, moneyKeys);
            return items;
        }
        case nlohmann::ordered_json::value_t::string:
            return XmlText(value.get_ref<const std::string&>());
        default:
            return XmlText(value.dump());
    }
}

// One element per array item, else one element for the value.
std::string MemberXml(const std::string& name, std::string_view key,
                      const nlohmann::ordered_json& value,
                      const std::vector<std::string>& moneyKeys) {
    if (!value.is_array()) return Element(name, ValueXml(name, key, value, moneyKeys));
    std::string xml;
    for (const nlohmann::ordered_json& item : value)
        xml += Element(name, ValueXml(name, key, item, moneyKeys));
    return xml;
}

// ---- XML -> JSON ---------------------------------------------------------------------------

bool IsTextNode(const xml::Node& node) {
    const xml::NodeKind kind = node.NodeType();
    return kind == xml::NodeKind::Text || kind == xml::NodeKind::CData;
}

}  // namespace

// ---- dates ---------------------------------------------------------------------------------

rtl::TDateTime TextToDateTime(std::string_view aText) {
    std::string text = WithoutLeadingMinus(aText);

    // Fixed-width forms: their date is followed by the time at known positions.
    const auto at = [&text](long long start, long long count) {
        return rtl::Copy(text, start, count);
    };
    constexpr long long kRest = 1'000'000;
    if (rtl::ContainsText(text, "AM") || rtl::ContainsText(text, "PM"))
        text = at(1, 10) + " " + at(18, 2) + ":" + at(21, 2) + ":" + at(24, 2) + ":" + at(27, 3);
    else if (rtl::CodePointLength(text) == 27 && at(11, 1) != "T")
        // An ISO date-time of 27 characters (seven fraction digits) reads correctly as it
        // stands; the rewrite would misplace its time.
        text = at(1, 10) + " " + at(16, 2) + ":" + at(19, 2) + ":" + at(22, 2) + ":" +
               at(25, kRest);

    if (at(3, 1) == "/")
        text = at(7, 4) + "-" + at(4, 2) + "-" + at(1, 2) + " " + at(12, 2) + ":" + at(15, 2) +
               ":" + at(18, 2);
    return ReadNumberGroups(std::move(text), aText);
}

rtl::TDateTime IsoTextToDateTime(std::string_view aText) {
    return ReadNumberGroups(WithoutLeadingMinus(aText), aText);
}

rtl::TDateTime XsdDateTimeToDateTime(std::string_view aText) { return IsoTextToDateTime(aText); }

rtl::TDateTime TextToDate(std::string_view aText) {
    rtl::TDateTime value = 0;
    if (rtl::TryStrToDateTime(aText, value)) return value;
    try {
        return IsoTextToDateTime(aText);
    } catch (const rtl::EConvertError&) {
        throw rtl::EConvertError("Data especificada não pertence a nenhum formato conhecido");
    }
}

std::string ReformatDateText(std::string_view aText, std::string_view aFormat) {
    return rtl::FormatDateTime(aFormat, TextToDate(aText));
}

std::string DateTimeToIsoMs(rtl::TDateTime aValue) {
    return rtl::FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz", aValue);
}

// ---- numbers -------------------------------------------------------------------------------

double DotTextToFloat(std::string_view aText) {
    // Both separators are read as the decimal one, as the regional comma would be.
    return rtl::TextToFloat(rtl::StringReplace(aText, ".", ",", rtl::rfReplaceAll), ',');
}

std::string FloatToDotText(double aValue) { return rtl::FloatToFixed(aValue, 2, '.'); }

std::string ZeroPadLeft(std::string_view aText, int aLength) {
    return rtl::PadLeft(aText, aLength > 0 ? static_cast<size_t>(aLength) : 0, '0');
}

void CheckNumericValue(std::string_view aFieldName, std::string_view aValue) {
    long long number = 0;
    if (!aValue.empty() && !rtl::TryStrToInt64(rtl::Trim(aValue), number))
        throw EkvoNFSeCheckParams("Valor inválido para o campo " + std::string(aFieldName) +
                                  ", deve ser um numero.");
}

bool IsNonNegativeInt(std::string_view aText) {
    int number = 0;
    return rtl::TryStrToInt(aText, number) && number >= 0;
}

bool IsIPv4Address(std::string_view aText) {
    const std::vector<std::string> parts = rtl::SplitString(aText, ".");
    if (parts.size() != 4) return false;
    for (const std::string& part : parts) {
        if (part.size() > 3 || !IsDigitText(part) || (part.size() > 1 && part.front() == '0'))
            return false;
        if (GroupValue(part) > 255) return false;
    }
    return true;
}

// ---- documents and labels ------------------------------------------------------------------

std::string FormatDocumentMask(std::string_view aDocument) {
    const TkvoGovUtils utils;
    const std::string text = rtl::Trim(aDocument);
    if (utils.IsCNPJAlfanumerico(text))
        return ApplyEditMask("AA.AAA.AAA/AAAA-AA",
                             rtl::UpperCase(utils.NormalizarCNPJAlfanumerico(text)));
    const std::string bare = WithoutMaskChars(text);
    if (bare.size() == 11) return ApplyEditMask("999.999.999-99", bare);
    if (bare.size() == 14) return ApplyEditMask("99.999.999/9999-99", bare);
    return std::string(aDocument);
}

std::string NormalizeCnpj(std::string_view aDocument) {
    const TkvoGovUtils utils;
    const std::string document(aDocument);
    if (utils.IsCNPJAlfanumerico(document)) return utils.NormalizarCNPJAlfanumerico(document);
    return rtl::PadLeft(rtl::Trim(WithoutMaskChars(document)), 14, '0');
}

std::string FormatSerieZeros(std::string_view aSerie, const std::string& aIniFileName,
                             std::string_view aCity, TAmbienteKind aAmbiente) {
    const std::string mask = SerieWidthMask(aIniFileName, aCity, aAmbiente);
    const std::string serie = rtl::Trim(aSerie);
    if (mask.empty() || !IsDigitText(serie)) return std::string(aSerie);
    return rtl::PadLeft(serie, rtl::CodePointLength(mask), '0');
}

std::string FormatSerieNumber(std::string_view aSerie, const std::string& aIniFileName,
                              std::string_view aCity, TAmbienteKind aAmbiente) {
    const std::string mask = SerieWidthMask(aIniFileName, aCity, aAmbiente);
    const std::string serie = rtl::Trim(aSerie);
    if (mask.empty() || !IsDigitText(serie)) return std::string(aSerie);
    const size_t first = serie.find_first_not_of('0');
    return first == std::string::npos ? "0" : serie.substr(first);
}

std::string AmbienteText(int aAmbiente) {
    switch (aAmbiente) {
        case 0:
            return "Produção";
        case 1:
            return "Homologação";
        default:
            return {};
    }
}

// ---- encodings -----------------------------------------------------------------------------

std::string UrlEncode(std::string_view aText) {
    constexpr std::string_view kKept = "!()*-.\\_~";
    std::string out;
    out.reserve(aText.size());
    for (const char c : aText) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) ||
            kKept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02x", byte);
            out += escape;
        }
    }
    return out;
}

std::string JsonEscape(std::string_view aText) {
    std::string out;
    out.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        const char c = aText[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r':
                // CR LF is one line end.
                if (i + 1 < aText.size() && aText[i + 1] == '\n') {
                    ++i;
                    out += "\\n";
                } else {
                    out += "\\r";
                }
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    // Any other control character would make the JSON text invalid.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

bool IsBooleanText(std::string_view aText) { return aText == "true" || aText == "false"; }

bool IsMoneyKey(std::string_view aKey, const std::vector<std::string>& aMoneyKeys) {
    if (rtl::ContainsText(aKey, "valor")) return true;
    for (const std::string& key : aMoneyKeys)
        if (rtl::SameText(aKey, key)) return true;
    return false;
}

std::string JsonToXml(const nlohmann::ordered_json& aObject,
                      const std::vector<std::string>& aMoneyKeys) {
    if (!aObject.is_object()) return {};
    std::string xml;
    for (const auto& [key, value] : aObject.items())
        xml += MemberXml(ElementName(key), key, value, aMoneyKeys);
    return xml;
}

std::string XmlToJson(const xml::Node& aNode) {
    std::vector<std::string> lines;
    for (const xml::Node& child : aNode.ChildNodes()) {
        if (child.NodeType() != xml::NodeKind::Element) continue;
        if (!lines.empty()) lines.emplace_back(",");
        const std::string name = "\"" + JsonEscape(child.NodeName()) + "\":";
        const xml::NodeList grandchildren = child.ChildNodes();
        if (grandchildren.Count() == 1 && IsTextNode(grandchildren.Item(0))) {
            const std::string text = grandchildren.Item(0).Text();
            lines.push_back(name + (IsBooleanText(text) ? text : "\"" + JsonEscape(text) + "\""));
        } else {
            lines.push_back(name + XmlToJson(child));
        }
    }
    return "{" + rtl::JoinStrings(lines, "\r\n") + "}";
}

}  // namespace kvo
