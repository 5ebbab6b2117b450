#include "platform/rtl/format.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::rtl {

namespace {

// Significant digits taken from a double before rounding to the requested precision. Its
// binary value often lies just below the decimal it was typed as (1.005 is
// 1.00499999999999989...); rounding its first 15 digits, which a double always holds
// faithfully, half away from zero gives what people expect of amounts.
constexpr int kSignificantDigits = 15;
constexpr int kDefaultFixedDecimals = 2;
constexpr int kDefaultFloatDigits = 15;
// Float precisions above this act as it; digits past the 15th are zeros anyway.
constexpr int kMaxPrecision = 18;
// A width or digit count above this is taken as a broken pattern rather than as a request
// to build a text that long.
constexpr long long kMaxCount = 100000;

// A finite double as decimal digits: value = 0.d1d2d3... x 10^pointPos, so pointPos digits
// stand before the decimal point (negative: zeros follow the point first).
struct Decimal {
    bool negative = false;
    std::string digits;
    int pointPos = 0;

    bool IsZero() const { return digits.find_first_not_of('0') == std::string::npos; }

    // Keeps the first keep digits, rounding half away from zero; keep <= 0 may round up to
    // a single 1 in front.
    void RoundTo(int keep) {
        if (keep >= static_cast<int>(digits.size())) return;
        const bool up = keep >= 0 && digits[static_cast<size_t>(keep)] >= '5';
        digits.resize(static_cast<size_t>(std::max(keep, 0)));
        if (!up) return;
        size_t k = digits.size();
        while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
        if (k > 0) {
            ++digits[k - 1];
        } else {
            digits.insert(digits.begin(), '1');
            ++pointPos;
        }
    }

    // The digit at position index (0 = first significant digit), '0' outside the digits.
    char DigitAt(int index) const {
        return index >= 0 && index < static_cast<int>(digits.size())
                   ? digits[static_cast<size_t>(index)]
                   : '0';
    }
};

Decimal ToDecimal(double v) {
    // "d.dddddddddddddde[+-]xx": 15 significant digits, correctly rounded, locale-free.
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                                   std::chars_format::scientific, kSignificantDigits - 1);
    const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = text.find('e');
    Decimal d;
    d.negative = std::signbit(v);
    d.digits.push_back(text[0]);
    d.digits.append(text.substr(2, e - 2));
    int exponent = 0;
    const std::string_view exp = text.substr(e + 1);
    std::from_chars(exp.data() + (exp[0] == '+' ? 1 : 0), exp.data() + exp.size(), exponent);
    d.pointPos = exponent + 1;
    return d;
}

std::optional<std::string> NonFinite(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    return std::nullopt;
}

void GroupThousands(std::string& integer, char separator) {
    for (size_t k = integer.size(); k > 3; k -= 3) integer.insert(k - 3, 1, separator);
}

// "-ddd.ddd" with decimals digits after the separator, thousands grouped when grouping.
std::string FormatFixed(double v, int decimals, const NumberSeparators& seps, bool grouping) {
    if (auto special = NonFinite(v)) return *special;
    Decimal d = ToDecimal(v);
    d.RoundTo(d.pointPos + decimals);
    std::string integer;
    for (int k = 0; k < d.pointPos; ++k) integer.push_back(d.DigitAt(k));
    if (integer.empty()) integer = "0";
    if (grouping) GroupThousands(integer, seps.thousands);
    std::string out = d.negative && !d.IsZero() ? "-" : "";
    out += integer;
    if (decimals > 0) {
        out.push_back(seps.decimal);
        for (int k = 0; k < decimals; ++k) out.push_back(d.DigitAt(d.pointPos + k));
    }
    return out;
}

// "-d.ddd...E+ddd" with digits significant digits (at least two) and a three-digit exponent.
std::string FormatExponent(double v, int digits, const NumberSeparators& seps) {
    if (auto special = NonFinite(v)) return *special;
    digits = std::max(digits, 2);
    Decimal d = ToDecimal(v);
    d.RoundTo(digits);
    const bool zero = d.IsZero();
    std::string out = d.negative && !zero ? "-" : "";
    out.push_back(d.DigitAt(0));
    out.push_back(seps.decimal);
    for (int k = 1; k < digits; ++k) out.push_back(d.DigitAt(k));
    const int exponent = zero ? 0 : d.pointPos - 1;
    out += exponent < 0 ? "E-" : "E+";
    const std::string expDigits = std::to_string(std::abs(exponent));
    out += std::string(expDigits.size() < 3 ? 3 - expDigits.size() : 0, '0') + expDigits;
    return out;
}

// The shortest of fixed and scientific with at most digits significant digits, trailing
// zeros removed: fixed while the integer part fits the digits and the value is >= 0.00001.
std::string FormatGeneral(double v, int digits, const NumberSeparators& seps) {
    if (auto special = NonFinite(v)) return *special;
    Decimal d = ToDecimal(v);
    d.RoundTo(std::min(digits, kSignificantDigits));
    if (d.IsZero()) return "0";
    d.digits.erase(d.digits.find_last_not_of('0') + 1);
    const int count = static_cast<int>(d.digits.size());
    std::string out = d.negative ? "-" : "";
    if (d.pointPos <= digits && d.pointPos > -5) {
        if (d.pointPos <= 0) out.push_back('0');
        for (int k = 0; k < d.pointPos; ++k) out.push_back(d.DigitAt(k));
        if (count > d.pointPos) {
            out.push_back(seps.decimal);
            for (int k = std::min(d.pointPos, 0); k < 0; ++k) out.push_back('0');
            for (int k = std::max(d.pointPos, 0); k < count; ++k) out.push_back(d.DigitAt(k));
        }
        return out;
    }
    out.push_back(d.digits[0]);
    if (count > 1) {
        out.push_back(seps.decimal);
        out.append(d.digits, 1);
    }
    const int exponent = d.pointPos - 1;
    out += exponent < 0 ? "E-" : "E";
    out += std::to_string(std::abs(exponent));
    return out;
}

// The value of a float directive's argument: integers are taken too, converted.
std::optional<double> AsFloat(const FormatArg::Value& v) {
    if (const auto* f = std::get_if<double>(&v)) return *f;
    if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<unsigned long long>(&v)) return static_cast<double>(*u);
    return std::nullopt;
}

// Digits of magnitude in base 10 or 16 (capitals), zero-padded to minDigits.
std::string FormatInteger(unsigned long long magnitude, bool negative, int base, int minDigits) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, base);
    std::string digits(buf, res.ptr);
    for (char& c : digits) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    if (static_cast<int>(digits.size()) < minDigits) {
        digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
    }
    return negative ? "-" + digits : digits;
}

class Formatter {
public:
    Formatter(std::string_view pattern, const FormatArgs& args, const NumberSeparators& seps)
        : pattern_(pattern), args_(args), seps_(seps) {}

    std::string Run() {
        std::string out;
        out.reserve(pattern_.size() + 16 * args_.size());
        while (pos_ < pattern_.size()) {
            const size_t percent = pattern_.find('%', pos_);
            out.append(pattern_.substr(pos_, percent - pos_));
            if (percent == std::string_view::npos) break;
            pos_ = percent + 1;
            if (Peek() == '%') {
                out.push_back('%');
                ++pos_;
                continue;
            }
            out += Directive();
        }
        return out;
    }

private:
    [[noreturn]] void Invalid() const {
        throw EConvertError("Format '" + std::string(pattern_) +
                            "' invalid or incompatible with argument");
    }

    char Peek() const { return pos_ < pattern_.size() ? pattern_[pos_] : '\0'; }

    const FormatArg::Value& NextArg() {
        if (argIndex_ >= args_.size()) Invalid();
        return args_[argIndex_++].value();
    }

    // A count written in digits, or "*" taking it from the next argument (an integer).
    std::optional<long long> ReadCount() {
        if (Peek() == '*') {
            ++pos_;
            const FormatArg::Value& v = NextArg();
            if (const auto* i = std::get_if<long long>(&v)) {
                if (*i > kMaxCount) Invalid();
                return *i;
            }
            const auto* u = std::get_if<unsigned long long>(&v);
            if (!u || *u > static_cast<unsigned long long>(kMaxCount)) Invalid();
            return static_cast<long long>(*u);
        }
        if (Peek() < '0' || Peek() > '9') return std::nullopt;
        long long n = 0;
        while (Peek() >= '0' && Peek() <= '9') {
            n = n * 10 + (pattern_[pos_++] - '0');
            if (n > kMaxCount) Invalid();
        }
        return n;
    }

    // "%" [index ":"] ["-"] [width] ["." precision] type, with pos_ just after the "%".
    std::string Directive() {
        bool left = false;
        std::optional<long long> width = ReadCount();
        if (width && Peek() == ':') {
            ++pos_;
            if (*width < 0) Invalid();
            argIndex_ = static_cast<size_t>(*width);
            width.reset();
        }
        if (!width) {
            if (Peek() == '-') {
                left = true;
                ++pos_;
            }
            width = ReadCount();
        }
        std::optional<long long> precision;
        if (Peek() == '.') {
            ++pos_;
            precision = ReadCount().value_or(0);
            if (*precision < 0) precision.reset();
        }
        if (pos_ >= pattern_.size()) Invalid();
        const char type = static_cast<char>(pattern_[pos_++] | 0x20);  // letters in either case
        const std::string text = Convert(type, NextArg(), precision);
        const size_t w = static_cast<size_t>(std::max(width.value_or(0), 0LL));
        return left ? PadRight(text, w) : PadLeft(text, w);
    }

    std::string Convert(char type, const FormatArg::Value& v, std::optional<long long> precision) {
        const auto* text = std::get_if<std::string>(&v);
        const auto* sgn = std::get_if<long long>(&v);
        const auto* uns = std::get_if<unsigned long long>(&v);
        const std::optional<double> flt = AsFloat(v);
        const int minDigits = static_cast<int>(precision.value_or(0));  // ReadCount keeps it an int
        const int prec =
            static_cast<int>(std::min<long long>(precision.value_or(0), kMaxPrecision));
        switch (type) {
        case 's':
            if (!text) Invalid();
            return precision ? LeftStr(*text, static_cast<size_t>(*precision)) : *text;
        case 'd':
            if (sgn) {
                const auto magnitude = *sgn < 0 ? 0ULL - static_cast<unsigned long long>(*sgn)
                                                : static_cast<unsigned long long>(*sgn);
                return FormatInteger(magnitude, *sgn < 0, 10, minDigits);
            }
            if (uns) return FormatInteger(*uns, false, 10, minDigits);
            Invalid();
        case 'u':
        case 'x':
            // A negative integer shows its 64-bit two's complement.
            if (!sgn && !uns) Invalid();
            return FormatInteger(sgn ? static_cast<unsigned long long>(*sgn) : *uns, false,
                                 type == 'u' ? 10 : 16, minDigits);
        case 'f':
        case 'n':
        case 'm':
            if (!flt) Invalid();
            return FormatFixed(*flt, precision ? prec : kDefaultFixedDecimals, seps_, type != 'f');
        case 'e':
            if (!flt) Invalid();
            return FormatExponent(*flt, precision ? prec : kDefaultFloatDigits, seps_);
        case 'g':
            if (!flt) Invalid();
            return FormatGeneral(*flt, precision && prec > 0 ? prec : kDefaultFloatDigits, seps_);
        default:
            Invalid();
        }
    }

    std::string_view pattern_;
    const FormatArgs& args_;
    const NumberSeparators& seps_;
    size_t pos_ = 0;
    size_t argIndex_ = 0;  // an index directive moves it; later directives continue from there
};

}  // namespace

std::string Format(std::string_view pattern, const FormatArgs& args) {
    return Format(pattern, args, NumberSeparators{});
}

std::string Format(std::string_view pattern, const FormatArgs& args, const NumberSeparators& seps) {
    return Formatter(pattern, args, seps).Run();
}

std::string FillTemplate(std::string_view pattern, const std::vector<std::string>& args,
                         TemplateValues values) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    return FillTemplateViews(pattern, views, values);
}

std::string FillTemplateViews(std::string_view pattern, std::span<const std::string_view> args,
                              TemplateValues values) {
    // The result is reserved at its final size (at most the pattern and every value): growing
    // it by doubling would copy a multi-MB value several times.
    size_t size = pattern.size();
    for (std::string_view arg : args) size += arg.size();
    std::string out;
    out.reserve(size);
    size_t used = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            // The text up to the next directive in one piece.
            const size_t next = pattern.find('%', i);
            const size_t end = next == std::string_view::npos ? pattern.size() : next;
            out.append(pattern.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (i + 1 == pattern.size()) {
            throw EConvertError("Template ends with a lone '%'; only %s and %% are allowed");
        }
        const char d = pattern[++i];
        if (d == '%') {
            out.push_back('%');
        } else if (d == 's') {
            if (used < args.size()) out.append(args[used]);
            ++used;
        } else {
            throw EConvertError("Template directive '%" + std::string(1, d) +
                                "' is not allowed; only %s and %% are");
        }
    }
    const bool fits = values == TemplateValues::AtMost ? used <= args.size() : used == args.size();
    if (!fits) {
        throw EConvertError("Template expects " + std::to_string(used) + " value(s) for %s, " +
                            std::to_string(args.size()) + " given");
    }
    return out;
}

}  // namespace kvo::rtl
