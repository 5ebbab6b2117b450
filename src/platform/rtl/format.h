// Delphi-style Format over a fixed set of directives. The pattern is interpreted by our own
// code, never handed to printf, so no user text can act as a format.
//
// Directives: %s %d %u %x %X %f %e %g %n %m (numbers locale-free with "." unless
// FormatSettings say otherwise), with optional index "N:", "-" (left justify), width and
// ".precision" (for %d the minimum digit count, for %s the maximum length in code points,
// for %f the decimals), "*" for width/precision from the arguments, and "%%".
// Too few arguments, or an argument of the wrong kind, raises EConvertError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvo::rtl {

// One format argument: text, signed or unsigned integer, or floating-point number.
class FormatArg {
public:
    FormatArg(std::string_view s) : v_(std::string(s)) {}
    FormatArg(const std::string& s) : v_(s) {}
    FormatArg(const char* s) : v_(std::string(s ? s : "")) {}
    FormatArg(char c) : v_(std::string(1, c)) {}
    FormatArg(int i) : v_(static_cast<long long>(i)) {}
    FormatArg(long i) : v_(static_cast<long long>(i)) {}
    FormatArg(long long i) : v_(i) {}
    FormatArg(unsigned i) : v_(static_cast<unsigned long long>(i)) {}
    FormatArg(unsigned long i) : v_(static_cast<unsigned long long>(i)) {}
    FormatArg(unsigned long long i) : v_(i) {}
    FormatArg(double d) : v_(d) {}
    FormatArg(bool) = delete;  // Delphi has no %b: say what is meant

    using Value = std::variant<std::string, long long, unsigned long long, double>;
    const Value& value() const { return v_; }

private:
    Value v_;
};

using FormatArgs = std::vector<FormatArg>;

// The decimal separator of %e %f %g %n %m and the thousands separator of %n %m.
struct NumberSeparators {
    char decimal = '.';
    char thousands = ',';
};

std::string Format(std::string_view pattern, const FormatArgs& args);
std::string Format(std::string_view pattern, const FormatArgs& args, const NumberSeparators& seps);

// How the number of "%s" of a template must match the values given.
enum class TemplateValues {
    Exact,   // as many "%s" as values
    AtMost,  // no more "%s" than values: a template may use only the first ones
};

// Fills a settings template that may only contain "%s" (and "%%"): every other directive, and
// a count of "%s" that does not match args.size() as `values` asks, raises EConvertError. For
// templates that come from files or settings, where Format would let the text choose the
// directives.
std::string FillTemplate(std::string_view pattern, const std::vector<std::string>& args,
                         TemplateValues values = TemplateValues::Exact);
// The same with the values read in place: a value may be a multi-MB document.
std::string FillTemplateViews(std::string_view pattern, std::span<const std::string_view> args,
                              TemplateValues values = TemplateValues::Exact);

}  // namespace kvo::rtl
