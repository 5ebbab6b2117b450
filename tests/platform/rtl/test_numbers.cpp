/*
 * Checks conversions between text and integers, Booleans and floating point numbers, mostly
 * through tables run in a loop. The parsers come in variants that throw, report success or return
 * a default, and several tables put the same text through more than one so that they cannot drift
 * apart. Decimal and thousands separators are passed as arguments, not taken from the process
 * locale, and the last test checks that the locale is left alone.
 */
#include "platform/rtl/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

#include "platform/rtl/errors.h"

namespace kvo::rtl {
namespace {

// ---- integers --------------------------------------------------------------------------

TEST(NumbersStrToInt, AcceptsDelphiForms) {
    struct Case { const char* text; int expected; };
    const Case cases[] = {
        {"0", 0},
        {"12", 12},
        {" 12", 12},
        {"\t12", 12},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"$FF", 255},
        {"$ff", 255},
        {"0xFF", 255},
        {"0X1a", 26},
        {"xFF", 255},
        {"-$10", -16},
        {"$FFFFFFFF", -1},  // hex is the bit pattern
        {"$7FFFFFFF", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToInt(c.text), c.expected);
        int out = 0;
        EXPECT_TRUE(TryStrToInt(c.text, out));
        EXPECT_EQ(out, c.expected);
    }
}

// The limits are exact: one beyond either end of int is refused, and so is $1FFFFFFFF, which needs
// 33 bits. Digits outside ASCII do not count as digits.
TEST(NumbersStrToInt, RejectsEverythingElse) {
    const char* bad[] = {"",   " ",   "12 ",  "1 2",  "abc", "12a", "1.5", "-",   "+",
                         "+-1", "- 1", "$",   "0x",   "$-1", "$G",  "2147483648", "-2147483649",
                         "99999999999", "$1FFFFFFFF", "１２"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // A starting value that no row could produce by accident shows that a failed call leaves
        // the output untouched.
        int out = 5;
        EXPECT_FALSE(TryStrToInt(text, out));
        EXPECT_EQ(out, 5);
        EXPECT_EQ(StrToIntDef(text, -9), -9);
        EXPECT_THROW(StrToInt(text), EConvertError);
    }
    try {
        StrToInt("2147483648");
        // FAIL records the failure and returns from the test, so it does not end up in the handler
        // below.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'2147483648' is not a valid integer value");
    }
}

// The width decides the meaning of hex: $FFFFFFFF is positive here because it fills only the lower
// half, and it takes sixteen F digits to reach -1.
TEST(NumbersStrToInt64, UsesTheWholeSixtyFourBits) {
    struct Case { const char* text; long long expected; };
    const Case cases[] = {
        {"4294967296", 4294967296LL},
        {"9223372036854775807", std::numeric_limits<long long>::max()},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {" $FFFFFFFFFFFFFFFF", -1},
        {"$FFFFFFFF", 4294967295LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToInt64(c.text), c.expected);
    }
    for (const char* text : {"9223372036854775808", "-9223372036854775809", "1 ", ""}) {
        SCOPED_TRACE(text);
        long long out = 0;
        EXPECT_FALSE(TryStrToInt64(text, out));
        EXPECT_EQ(StrToInt64Def(text, 3), 3);
        EXPECT_THROW(StrToInt64(text), EConvertError);
    }
}

// The digit count is a minimum: 255 is padded to 00FF, but ABCDEF is not cut to two digits, and
// zero still gives one digit when none are asked for.
TEST(NumbersIntToText, DecimalAndHex) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToStr(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");
    EXPECT_EQ(IntToHex(0, 0), "0");
    EXPECT_EQ(IntToHex(~0ULL, 1), "FFFFFFFFFFFFFFFF");
}

// ---- Booleans ----------------------------------------------------------------------------

TEST(NumbersStrToBool, WordsAndNumbers) {
    struct Case { const char* text; bool expected; };
    const Case cases[] = {
        {"True", true}, {"true", true},  {"TRUE", true}, {"False", false}, {"false", false},
        {"0", false},   {"1", true},     {"-1", true},   {"2", true},      {"0.0", false},
        {"0,5", true},  {" 0 ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToBool(c.text), c.expected);
    }
    for (const char* text : {"", "yes", "T", " true", "Verdadeiro", "1x"}) {
        SCOPED_TRACE(text);
        bool out = true;
        EXPECT_FALSE(TryStrToBool(text, out));
        // Both defaults are tried, since a single one could match a wrongly parsed result.
        EXPECT_FALSE(StrToBoolDef(text, false));
        EXPECT_TRUE(StrToBoolDef(text, true));
    }
    try {
        StrToBool("yes");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
    }
    // Without the second argument the result is numeric, with -1 for true; StrToBool reads both
    // forms back.
    EXPECT_EQ(BoolToStr(true), "-1");
    EXPECT_EQ(BoolToStr(false), "0");
    EXPECT_EQ(BoolToStr(true, true), "True");
    EXPECT_EQ(BoolToStr(false, true), "False");
}

// ---- floating point ----------------------------------------------------------------------

TEST(NumbersTextToFloat, OnlyTheGivenSeparator) {
    struct Case { const char* text; char sep; double expected; };
    const Case cases[] = {
        {"1.5", '.', 1.5},      {"1,5", ',', 1.5},      {"-2.5e3", '.', -2500},
        {" +2,5E-1 ", ',', 0.25}, {"1E-2", '.', 0.01},  {".5", '.', 0.5},
        {"5.", '.', 5},         {"007", '.', 7},        {"1234567.891", '.', 1234567.891},
        {"0.1", '.', 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Exact comparison is intended: parsing must give the same double as the compiler does for
        // the literal.
        EXPECT_EQ(TextToFloat(c.text, c.sep), c.expected);
    }
    const struct { const char* text; char sep; } bad[] = {
        {"1,5", '.'},  {"1.5", ','},   {"1.000,50", ','}, {"1,000.50", '.'}, {"", '.'},
        {" ", '.'},    {"abc", '.'},   {"1e", '.'},       {"1e+", '.'},      {"e5", '.'},
        {".", '.'},    {"inf", '.'},   {"nan", '.'},      {"0x10", '.'},     {"1e400", '.'},
        {"--1", '.'},  {"1 .5", '.'},  {"1.5.", '.'},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        double out = 9;
        EXPECT_FALSE(TryTextToFloat(c.text, out, c.sep));
        EXPECT_EQ(out, 9);
    }
    try {
        // With no separator given the point applies, so the comma makes this text invalid.
        TextToFloat("1,5");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'1,5' is not a valid floating point value");
    }
}

// Rounding follows the decimal text a value was written as, not its binary neighbour.
TEST(NumbersFloatToFixed, RoundsHalfAwayFromZeroOnTheDecimalValue) {
    struct Case { double v; int decimals; char sep; const char* expected; };
    const Case cases[] = {
        {2.675, 2, '.', "2.68"},   {1.005, 2, '.', "1.01"},     {0.125, 2, '.', "0.13"},
        {-2.5, 0, '.', "-3"},      {2.5, 0, '.', "3"},          {-0.001, 2, '.', "0.00"},
        {9.995, 2, '.', "10.00"},  {999.5, 0, '.', "1000"},     {0.1 + 0.2, 2, '.', "0.30"},
        {1234.5, 2, ',', "1234,50"}, {0, 2, '.', "0.00"},       {123, 0, '.', "123"},
        {1e21, 0, '.', "1000000000000000000000"}, {1.5, 4, '.', "1.5000"},
        {0.000001, 2, '.', "0.00"}, {-0.0, 1, '.', "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FloatToFixed(c.v, c.decimals, c.sep), c.expected);
    }
    // Values that are not finite become words, and the number of decimals has no effect on them.
    EXPECT_EQ(FloatToFixed(NAN, 2), "NAN");
    EXPECT_EQ(FloatToFixed(-INFINITY, 2), "-INF");
}

TEST(NumbersFloatToText, ShortestTextThatReadsBack) {
    struct Case { double v; char sep; const char* expected; };
    const Case cases[] = {
        {1.5, '.', "1.5"},       {2, '.', "2"},          {0.1, '.', "0.1"},
        {1.5, ',', "1,5"},       {-0.0, '.', "0"},       {0.1 + 0.2, '.', "0.30000000000000004"},
        {1e20, '.', "1E20"},     {1.5e-7, '.', "1.5E-7"}, {0.00001, '.', "0.00001"},
        {123456789012345, '.', "123456789012345"},       {1e15, '.', "1E15"},
        {-1234.25, ',', "-1234,25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FloatToText(c.v, c.sep), c.expected);
    }
    // The last two values are the smallest positive and the largest finite double, where a digit
    // too few would read back as another number or fail.
    for (double v : {1.0 / 3, 2.0 / 3 * 1e-9, 6.02214076e23, 5e-324, 1.7976931348623157e308})
        EXPECT_EQ(TextToFloat(FloatToText(v, ','), ','), v);
}

// "0" forces a digit and "#" shows one only if needed. Surplus integer digits go before the first
// placeholder, so 123456 in "00-00" gives 1234-56. Semicolons outside quotes separate the forms
// for positive, negative and zero. The negative form supplies its own sign, hence (5.00), and an
// empty one falls back to the first form with a minus. Zero is judged after rounding: 0.001 at two
// decimals picks the third form.
TEST(NumbersFormatFloat, PatternTable) {
    struct Case { const char* pattern; double v; const char* expected; };
    const Case cases[] = {
        {"0.00", 1234.5, "1234.50"},
        {"0.00", 2.675, "2.68"},
        {"0.00", -0.001, "0.00"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", -1234.5, "-1,234.50"},
        {"#,##0.00", 0.5, "0.50"},
        {"#,##0.00", 1e15, "1,000,000,000,000,000.00"},
        {"#,##0", 999.5, "1,000"},
        {"0.####", 1.5, "1.5"},
        {"0.####", 2, "2"},
        {"0.####", 1.23456, "1.2346"},
        {"000", 7, "007"},
        {"000", 12345, "12345"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"#.##", 0.5, ".5"},
        {"00-00", 1234, "12-34"},
        {"00-00", 123456, "1234-56"},
        {"00-00", 5, "00-05"},
        {"'R$ '#,##0.00", 10, "R$ 10.00"},
        {"'R$ '#,##0.00", -10, "-R$ 10.00"},
        {"0.00 \"kg\"", 3, "3.00 kg"},
        {"0.00;(0.00)", -5, "(5.00)"},
        {"0.00;(0.00)", 5, "5.00"},
        {"0.00;;'zero'", 0.001, "zero"},
        {"0.00;;'zero'", -5, "-5.00"},
        {"'a;b' 0", 1, "a;b 1"},
        {"", 1.5, "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatFloat(c.pattern, c.v), c.expected);
    }
    // In the pattern "," and "." keep their roles as grouping and decimal marks; the arguments
    // change only the characters that are output.
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891, ',', '.'), "1.234.567,89");
}

// Nothing here reads or changes the process locale: the numbers stay the same whatever it is,
// and it is the same after the conversions as before.
TEST(NumbersLocale, ProcessLocaleNeverTouched) {
    // Passing a null pointer only queries the locale. The name is copied because later calls may
    // overwrite the buffer it points to.
    const std::string cBefore = std::setlocale(LC_ALL, nullptr);
    const std::string cppBefore = std::locale().name();
    const char pointBefore = *std::localeconv()->decimal_point;

    // One call from each family that could depend on a locale, with separators that differ from
    // one call to the next, runs between the two snapshots.
    EXPECT_EQ(TextToFloat("1234,5", ','), 1234.5);
    EXPECT_EQ(FloatToFixed(1234.5, 2, ','), "1234,50");
    EXPECT_EQ(FloatToText(0.25), "0.25");
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, ',', '.'), "1.234,50");
    EXPECT_EQ(StrToInt("-12"), -12);

    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), cBefore);
    EXPECT_EQ(std::locale().name(), cppBefore);
    EXPECT_EQ(*std::localeconv()->decimal_point, pointBefore);
}

}  // namespace
}  // namespace kvo::rtl
