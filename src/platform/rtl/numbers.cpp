// Number text conversions over std::from_chars / std::to_chars, which never consult the
// locale. Decimal rounding works on the shortest decimal text of a double, because the
// system's amounts come from text and must round as they were written (2.675 -> 2.68).
#include "platform/rtl/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::rtl {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Delphi Val: leading blanks, a sign, then decimal digits or "$"/"x"/"0x" and hex digits.
// Hex gives the bit pattern, so "$FFFFFFFF" is -1 for a 32-bit result.
template <typename Signed>
bool ParseInteger(std::string_view s, Signed& out) {
    using Unsigned = std::make_unsigned_t<Signed>;
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // from_chars itself takes no sign for unsigned types, so "-" after the prefix fails.
    Unsigned magnitude = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data() + i, end, magnitude, base);
    if (ec != std::errc() || ptr != end) return false;
    if (base == 10) {
        const auto limit = static_cast<Unsigned>(std::numeric_limits<Signed>::max()) + (negative ? 1 : 0);
        if (magnitude > limit) return false;
    }
    out = static_cast<Signed>(negative ? static_cast<Unsigned>(0) - magnitude : magnitude);
    return true;
}

[[noreturn]] void InvalidInteger(std::string_view s) {
    throw EConvertError(Quoted(s) + " is not a valid integer value");
}

// Syntax check of [sign] digits [sep digits] [e [sign] digits] with at least one mantissa
// digit; returns the text with "." as separator for from_chars, or nothing.
bool NormaliseFloat(std::string_view s, char sep, std::string& out) {
    size_t i = 0;
    out.clear();
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') out += '-';
        ++i;
    }
    size_t mantissaDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i, ++mantissaDigits) out += s[i];
    if (i < s.size() && s[i] == sep) {
        out += '.';
        for (++i; i < s.size() && IsDigit(s[i]); ++i, ++mantissaDigits) out += s[i];
    }
    if (mantissaDigits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        out += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
        size_t exponentDigits = 0;
        for (; i < s.size() && IsDigit(s[i]); ++i, ++exponentDigits) out += s[i];
        if (exponentDigits == 0) return false;
    }
    return i == s.size();
}

// A non-negative decimal number as digit strings.
struct Decimal {
    bool negative = false;
    std::string integer;   // at least "0"
    std::string fraction;  // no trailing zeros before rounding
};

Decimal ShortestDecimal(double v) {
    // The longest shortest-fixed text of a double (a subnormal) is under 330 characters.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
    const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    const size_t point = text.find('.');
    Decimal d;
    d.negative = std::signbit(v);
    d.integer = std::string(text.substr(0, point));
    if (point != std::string_view::npos) d.fraction = std::string(text.substr(point + 1));
    return d;
}

// Rounds half away from zero to exactly decimals fraction digits.
void RoundTo(Decimal& d, size_t decimals) {
    if (d.fraction.size() <= decimals) {
        d.fraction.resize(decimals, '0');
        return;
    }
    const bool up = d.fraction[decimals] >= '5';
    d.fraction.resize(decimals);
    if (!up) return;
    std::string digits = d.integer + d.fraction;
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[k - 1];
    d.integer = digits.substr(0, digits.size() - decimals);
    d.fraction = digits.substr(digits.size() - decimals);
}

bool IsZero(const Decimal& d) {
    return d.integer.find_first_not_of('0') == std::string::npos &&
           d.fraction.find_first_not_of('0') == std::string::npos;
}

// Delphi's texts for the values that have no digits.
std::optional<std::string> NonFiniteText(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    return std::nullopt;
}

// ---- FormatFloat ------------------------------------------------------------------------

// The layout of one section of a FormatFloat pattern.
struct NumberLayout {
    std::string_view text;
    int integerPlaceholders = 0;
    int minIntegerDigits = 0;  // placeholders from the first '0' to the decimal point
    int maxDecimals = 0;
    int minDecimals = 0;  // up to the last '0' after the decimal point
    bool grouping = false;
};

// Calls visit(index, c, quoted) for each byte, telling quoted literal text apart.
template <typename Visit>
void WalkPattern(std::string_view text, Visit visit) {
    char quote = '\0';
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != '\0') {
            if (c == quote)
                quote = '\0';
            else
                visit(i, c, true);
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else {
            visit(i, c, false);
        }
    }
}

NumberLayout ReadLayout(std::string_view text) {
    NumberLayout layout;
    layout.text = text;
    bool inFraction = false;
    int firstZero = -1;
    WalkPattern(text, [&](size_t, char c, bool quoted) {
        if (quoted) return;
        if (c == '.') {
            inFraction = true;
        } else if (c == ',' && !inFraction) {
            layout.grouping = true;
        } else if ((c == '0' || c == '#') && !inFraction) {
            if (c == '0' && firstZero < 0) firstZero = layout.integerPlaceholders;
            ++layout.integerPlaceholders;
        } else if (c == '0' || c == '#') {
            ++layout.maxDecimals;
            if (c == '0') layout.minDecimals = layout.maxDecimals;
        }
    });
    if (firstZero >= 0) layout.minIntegerDigits = layout.integerPlaceholders - firstZero;
    return layout;
}

Decimal RoundFor(const NumberLayout& layout, double v) {
    Decimal d = ShortestDecimal(v);
    RoundTo(d, static_cast<size_t>(layout.maxDecimals));
    while (d.fraction.size() > static_cast<size_t>(layout.minDecimals) && d.fraction.back() == '0')
        d.fraction.pop_back();
    d.integer.erase(0, std::min(d.integer.find_first_not_of('0'), d.integer.size()));
    if (d.integer.size() < static_cast<size_t>(layout.minIntegerDigits))
        d.integer.insert(0, static_cast<size_t>(layout.minIntegerDigits) - d.integer.size(), '0');
    return d;
}

// Lays the digits over the placeholders: integer digits align to the right, the first
// placeholder takes any surplus; literals stay where the pattern has them.
std::string Render(const NumberLayout& layout, const Decimal& d, bool minus, char decimalSep,
                   char thousandSep) {
    std::string out = minus ? "-" : "";
    const auto digits = static_cast<long long>(d.integer.size());
    const long long placeholders = layout.integerPlaceholders;
    long long placeholder = 0;
    size_t fractionAt = 0;
    bool integerDone = false;
    auto emitInteger = [&](long long from, long long to) {
        for (long long j = std::max(from, 0LL); j < to; ++j) {
            out += d.integer[static_cast<size_t>(j)];
            const long long remaining = digits - 1 - j;
            if (layout.grouping && remaining > 0 && remaining % 3 == 0) out += thousandSep;
        }
    };
    // Without integer placeholders the digits still come before the decimal point.
    auto finishInteger = [&] {
        if (!integerDone && placeholders == 0) emitInteger(0, digits);
        integerDone = true;
    };
    bool inFraction = false;
    WalkPattern(layout.text, [&](size_t, char c, bool quoted) {
        if (quoted) {
            out += c;
        } else if (c == '.') {
            if (!inFraction) {
                finishInteger();
                if (!d.fraction.empty()) out += decimalSep;
            }
            inFraction = true;
        } else if ((c == '0' || c == '#') && !inFraction) {
            const long long at = digits - placeholders + placeholder;
            emitInteger(placeholder == 0 ? 0 : at, at + 1);
            if (++placeholder == placeholders) integerDone = true;
        } else if (c == '0' || c == '#') {
            if (fractionAt < d.fraction.size()) out += d.fraction[fractionAt++];
        } else if (c != ',') {
            out += c;
        }
    });
    finishInteger();
    return out;
}

// Sections "positive;negative;zero" split at unquoted ';'.
std::vector<std::string_view> Sections(std::string_view pattern) {
    std::vector<std::string_view> sections;
    size_t start = 0;
    WalkPattern(pattern, [&](size_t i, char c, bool quoted) {
        if (!quoted && c == ';') {
            sections.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    });
    sections.push_back(pattern.substr(start));
    return sections;
}

}  // namespace

bool TryStrToInt(std::string_view s, int& out) { return ParseInteger(s, out); }

int StrToInt(std::string_view s) {
    int v = 0;
    if (!ParseInteger(s, v)) InvalidInteger(s);
    return v;
}

int StrToIntDef(std::string_view s, int def) {
    int v = 0;
    return ParseInteger(s, v) ? v : def;
}

bool TryStrToInt64(std::string_view s, long long& out) { return ParseInteger(s, out); }

long long StrToInt64(std::string_view s) {
    long long v = 0;
    if (!ParseInteger(s, v)) InvalidInteger(s);
    return v;
}

long long StrToInt64Def(std::string_view s, long long def) {
    long long v = 0;
    return ParseInteger(s, v) ? v : def;
}

bool TryStrToBool(std::string_view s, bool& out) {
    double number = 0;
    if (TryTextToFloat(s, number, '.') || TryTextToFloat(s, number, ',')) {
        out = number != 0;
        return true;
    }
    if (SameText(s, "True") || SameText(s, "False")) {
        out = SameText(s, "True");
        return true;
    }
    return false;
}

bool StrToBool(std::string_view s) {
    bool b = false;
    if (!TryStrToBool(s, b)) throw EConvertError(Quoted(s) + " is not a valid boolean value");
    return b;
}

bool StrToBoolDef(std::string_view s, bool def) {
    bool b = false;
    return TryStrToBool(s, b) ? b : def;
}

std::string BoolToStr(bool b, bool useBoolStrs) {
    if (useBoolStrs) return b ? "True" : "False";
    return b ? "-1" : "0";
}

std::string IntToStr(long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string IntToHex(unsigned long long v, int digits) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    std::string text(buf, r.ptr);
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    if (text.size() < static_cast<size_t>(std::max(digits, 0)))
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    return text;
}

bool TryTextToFloat(std::string_view s, double& out, char decimalSeparator) {
    const std::string trimmed = Trim(s);
    std::string normal;
    if (!NormaliseFloat(trimmed, decimalSeparator, normal)) return false;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), v);
    if (ec != std::errc() || ptr != normal.data() + normal.size()) return false;
    out = v;
    return true;
}

double TextToFloat(std::string_view s, char decimalSeparator) {
    double v = 0;
    if (!TryTextToFloat(s, v, decimalSeparator))
        throw EConvertError(Quoted(s) + " is not a valid floating point value");
    return v;
}

std::string FloatToFixed(double v, int decimals, char decimalSeparator) {
    if (auto text = NonFiniteText(v)) return *text;
    const auto places = static_cast<size_t>(std::max(decimals, 0));
    Decimal d = ShortestDecimal(v);
    RoundTo(d, places);
    std::string out = d.negative && !IsZero(d) ? "-" : "";
    out += d.integer;
    if (places > 0) out += decimalSeparator + d.fraction;
    return out;
}

std::string FloatToText(double v, char decimalSeparator) {
    if (auto text = NonFiniteText(v)) return *text;
    if (v == 0) return "0";
    // Fixed notation while the value has at most 15 integer digits and is not below 1E-5,
    // as Delphi's FloatToStr; scientific otherwise ("1E20", "1.5E-7").
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = sci.find('e');
    int exponent = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    std::string out;
    if (exponent >= -5 && exponent < 15) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out.assign(buf, r.ptr);
    } else {
        out = std::string(sci.substr(0, e)) + "E" + IntToStr(exponent);
    }
    for (char& c : out)
        if (c == '.') c = decimalSeparator;
    return out;
}

std::string FormatFloat(std::string_view pattern, double v, char decimalSeparator,
                        char thousandSeparator) {
    if (auto text = NonFiniteText(v)) return *text;
    if (pattern.empty()) return FloatToText(v, decimalSeparator);
    const std::vector<std::string_view> sections = Sections(pattern);
    // A non-empty negative section replaces the sign; an empty one falls back to the first.
    const bool negativeSection = v < 0 && sections.size() > 1 && !sections[1].empty();
    NumberLayout layout = ReadLayout(negativeSection ? sections[1] : sections[0]);
    Decimal d = RoundFor(layout, v);
    if (IsZero(d) && sections.size() > 2 && !sections[2].empty()) {
        layout = ReadLayout(sections[2]);
        d = RoundFor(layout, 0.0);
    }
    const bool minus = d.negative && !negativeSection && !IsZero(d);
    return Render(layout, d, minus, decimalSeparator, thousandSeparator);
}

}  // namespace kvo::rtl
