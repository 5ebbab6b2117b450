// Text and schema services of the utilities object backed by the XML layer: schema
// validation (one file, or the file of a folder that declares the document's root element),
// escaping of text for XML, and accent removal.
#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xml_schema.h"

namespace kvo {

namespace {

// Accented letters and the plain letters that replace them. The ordinal indicators become
// "o" and "a", the degree sign a blank; other characters stay.
constexpr std::string_view kAccented =
    "áéíóúàèìòùâêîôûäëïöüãõñçýÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇÝºª°";
constexpr std::string_view kPlain = "aeiouaeiouaeiouaeiouaoncyAEIOUAEIOUAEIOUAEIOUAONCYoa ";

// Replacement per code point U+00A0..U+00FF (0 = none). Every accented character of the
// table lies in that range, written in UTF-8 as two bytes C2/C3 xx.
const std::array<char, 96>& AccentTable() {
    static const std::array<char, 96> table = [] {
        std::array<char, 96> t{};
        const std::u32string accented = rtl::ToCodePoints(kAccented);
        for (size_t i = 0; i < accented.size() && i < kPlain.size(); ++i)
            t[accented[i] - 0xA0] = kPlain[i];
        return t;
    }();
    return table;
}

// True when text[at] ("&") begins a predefined entity reference or a character reference
// to a character XML allows: such an "&" is kept, so escaped text is not escaped twice.
bool StartsReference(std::string_view text, size_t at) {
    const std::string_view rest = text.substr(at);
    for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (rtl::StartsStr(entity, rest)) return true;
    if (!rtl::StartsStr("&#", rest)) return false;
    const bool hex = rest.size() > 2 && rest[2] == 'x';
    size_t i = hex ? 3 : 2;
    uint32_t value = 0;
    const size_t first = i;
    for (; i < rest.size() && i - first < 8; ++i) {
        const char c = rest[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    return i > first && i < rest.size() && rest[i] == ';' && xml::IsXmlChar(value);
}

// Raises EValidationError with the errors, after keeping them one per line.
void RaiseOnErrors(const std::vector<std::string>& errors, std::string& keep) {
    if (errors.empty()) return;
    keep = rtl::JoinStrings(errors, "\r\n");
    throw xml::EValidationError(errors);
}

}  // namespace

std::string TkvoGovUtils::RemoveAccents(const std::string& text) const {
    const std::array<char, 96>& table = AccentTable();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            if ((trail & 0xC0) == 0x80) {
                const unsigned cp = ((lead & 0x1Fu) << 6) | (trail & 0x3Fu);
                if (cp >= 0xA0 && table[cp - 0xA0] != 0) {
                    out += table[cp - 0xA0];
                    ++i;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

// Callers pass whole documents as well as plain values: a well-formed document is already
// escaped and comes back unchanged, markup intact; any other text is escaped whole, an "&"
// that already begins a reference staying.
std::string TkvoGovUtils::Escape(const std::string& text) const {
    bool wellFormed = false;
    try {
        const xml::Document doc(text);
        wellFormed = true;
    } catch (const xml::EXmlError&) {
    }
    if (wellFormed) return text;

    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '&': out += StartsReference(text, i) ? "&" : "&amp;"; break;
            default: out += text[i];
        }
    }
    return out;
}

// On failure ValidatorErrors holds every error, one per line: the schema errors (raised as
// xml::EValidationError), or the message of the parse or schema error raised.
void TkvoGovUtils::ValidateSchema(const std::string& xml, const std::string& ns,
                                  const std::string& schemaFile) {
    validatorErrors_.clear();
    try {
        xml::SchemaSet schemas;
        if (ns.empty())
            schemas.Add(ExpandPath(schemaFile));
        else
            schemas.Add(ns, ExpandPath(schemaFile));
        const xml::Document doc(xml);
        RaiseOnErrors(xml::ValidateDocument(doc, schemas), validatorErrors_);
    } catch (const xml::EXmlError& e) {
        if (validatorErrors_.empty()) validatorErrors_ = e.Message();
        throw;
    }
}

// The schema used is the first ".xsd" file of the folder, by name, whose target namespace
// is the namespace of the document's root element and which declares that element at its
// top: the file that defines the message, with whatever it includes and imports. A folder
// without such a file raises xml::ESchemaError naming the element.
void TkvoGovUtils::ValidateSchemaByDirectory(const std::string& xml, const std::string& folder) {
    validatorErrors_.clear();
    try {
        const xml::Document doc(xml);
        const xml::Node root = doc.DocumentElement();
        const std::string ns = root.NamespaceURI();
        const std::string name = root.LocalName();
        const std::string dir = ExpandPath(folder);
        if (!rtl::DirectoryExists(dir)) throw xml::ESchemaError("Schema folder not found: " + dir);

        std::string chosen;
        for (const std::string& file : rtl::ListFiles(dir, "*.xsd")) {
            const std::string path = rtl::JoinPath(dir, file);
            const xml::SchemaInfo info = xml::ReadSchemaInfo(path);
            if (info.targetNamespace == ns &&
                std::find(info.elements.begin(), info.elements.end(), name) != info.elements.end()) {
                chosen = path;
                break;
            }
        }
        if (chosen.empty()) {
            throw xml::ESchemaError("No schema in " + dir + " declares the element {" + ns + "}" +
                                    name);
        }
        xml::SchemaSet schemas;
        schemas.Add(chosen);
        RaiseOnErrors(xml::ValidateDocument(doc, schemas), validatorErrors_);
    } catch (const xml::EXmlError& e) {
        if (validatorErrors_.empty()) validatorErrors_ = e.Message();
        throw;
    }
}

}  // namespace kvo
