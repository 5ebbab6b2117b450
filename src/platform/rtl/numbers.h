// Integer, Boolean and floating-point text conversions, locale-free: the process's locale and
// separators are never read or changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvo::rtl {

// Delphi StrToInt: optional leading blanks (trailing ones are an error), sign, decimal digits,
// or hex with "$" / "0x" (hex gives the bit pattern: "$FFFFFFFF" is -1).
// Out of 32-bit range or not a number raises EConvertError "'%s' is not a valid integer value".
int StrToInt(std::string_view s);
int StrToIntDef(std::string_view s, int def);
bool TryStrToInt(std::string_view s, int& out);
long long StrToInt64(std::string_view s);
long long StrToInt64Def(std::string_view s, long long def);
bool TryStrToInt64(std::string_view s, long long& out);

// Delphi StrToBool: "True"/"False" (any case), or a number (0 false, anything else true);
// otherwise EConvertError "'%s' is not a valid boolean value".
bool StrToBool(std::string_view s);
bool StrToBoolDef(std::string_view s, bool def);
bool TryStrToBool(std::string_view s, bool& out);
// Delphi BoolToStr: with useBoolStrs "True"/"False", else "-1"/"0".
std::string BoolToStr(bool b, bool useBoolStrs = false);

std::string IntToStr(long long v);
// Upper-case hex, zero-padded to digits.
std::string IntToHex(unsigned long long v, int digits);

// Floating point text with an explicit decimal separator (no thousands separators accepted).
bool TryTextToFloat(std::string_view s, double& out, char decimalSeparator = '.');
double TextToFloat(std::string_view s, char decimalSeparator = '.');  // EConvertError
// Fixed decimals, rounded half away from zero, with the given separator.
std::string FloatToFixed(double v, int decimals, char decimalSeparator = '.');
// Shortest text that reads back the same value ("1.5", "2", "0.1"), with the separator.
std::string FloatToText(double v, char decimalSeparator = '.');
// Delphi FormatFloat for the patterns "0", "0.00", "#,##0.00", "0.####" and the like:
// '0' digit, '#' optional digit, ',' thousands grouping, '.' decimal point.
std::string FormatFloat(std::string_view pattern, double v, char decimalSeparator = '.',
                        char thousandSeparator = ',');

}  // namespace kvo::rtl
