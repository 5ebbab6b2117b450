/*
 * Runs the formatter and the template filler over tables that pair a pattern and its arguments
 * with the exact text expected. Tables of valid patterns go through one helper, which reports an
 * unexpected EConvertError as a failure of that row and carries on with the next. Patterns that
 * have to be refused are looped over separately, and there the wording of the exception is checked
 * as well. The tests share no state, so a row can be added to one table without affecting another.
 */
#include "platform/rtl/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/errors.h"

namespace kvo::rtl {
namespace {

// Holds views, not copies, so the text behind them must outlive the table; string literals do. The
// table of failing patterns leaves expected empty and does not compare it.
struct FormatCase {
    std::string_view pattern;
    FormatArgs args;
    std::string_view expected;
};

// Left out, seps takes the default separators that the rows with "." and "," rely on. The pattern
// is streamed into each failure because the line number reported is the same for every row.
void ExpectFormats(const std::vector<FormatCase>& cases, const NumberSeparators& seps = {}) {
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(Format(c.pattern, c.args, seps), c.expected) << c.pattern;
        } catch (const EConvertError& e) {
            ADD_FAILURE() << c.pattern << ": " << e.what();
        }
    }
}

// Width and precision count characters, not bytes: "ação" has four code points but six UTF-8
// bytes, so %6s adds two spaces where a byte count would add none. Precision cuts before width
// pads: %5.2s keeps "aç" and puts three spaces in front. Text longer than the width is left whole,
// and surplus arguments are ignored.
TEST(FormatText, StringsCountCodePoints) {
    ExpectFormats({
        {"%s", {"abc"}, "abc"},
        {"[%6s]", {"ação"}, "[  ação]"},
        {"[%-6s]", {"ação"}, "[ação  ]"},
        {"[%.2s]", {"ação"}, "[aç]"},
        {"[%5.2s]", {"ação"}, "[   aç]"},
        {"[%2s]", {"ação"}, "[ação]"},
        {"%s%s", {'x', std::string("y")}, "xy"},
        {"100%% %S", {"x"}, "100% x"},  // directive letters in either case
        {"no directives", {}, "no directives"},
        {"%s", {"a", "extra", 3}, "a"},
    });
}

// Inserted text must not be scanned again, or a percent sign inside an argument would consume
// further arguments or raise an error.
TEST(FormatText, ArgumentTextIsNeverInterpreted) {
    ExpectFormats({
        {"Nome: %s", {"100%s %d %"}, "Nome: 100%s %d %"},
        {"%s|%s", {"%1:s", "b"}, "%1:s|b"},
    });
}

// Negative values under %u and %x show their 64-bit pattern, even when passed as a plain int.
// Precision is applied before width: for %8.5d, -12 becomes "-00012", six characters, and two
// spaces fill it to eight.
TEST(FormatIntegers, DecimalUnsignedHex) {
    const auto u64max = std::numeric_limits<unsigned long long>::max();
    const auto i64min = std::numeric_limits<long long>::min();
    ExpectFormats({
        {"%d", {-42}, "-42"},
        {"[%5d]", {42}, "[   42]"},
        {"[%-5d]", {42}, "[42   ]"},
        {"%.5d", {-12}, "-00012"},  // precision: minimum digits, sign in front
        {"[%8.5d]", {-12}, "[  -00012]"},
        {"%.1d", {123}, "123"},
        {"%d", {i64min}, "-9223372036854775808"},
        {"%d", {u64max}, "18446744073709551615"},
        {"%u", {42u}, "42"},
        {"%u", {-1}, "18446744073709551615"},
        {"%x %X", {255, 255}, "FF FF"},
        {"%.4x", {255L}, "00FF"},
        {"%x", {-1LL}, "FFFFFFFFFFFFFFFF"},
    });
}

TEST(FormatFloats, FixedRoundsHalfAwayFromZero) {
    ExpectFormats({
        {"%f", {3.14159}, "3.14"},
        {"%.0f", {2.5}, "3"},
        {"%.0f", {-2.5}, "-3"},
        {"%.2f", {1.005}, "1.01"},  // the decimal the value was typed as, not its binary tail
        {"%.2f", {0.125}, "0.13"},
        {"%.2f", {-0.001}, "0.00"},  // no sign on a zero
        {"%.3f", {-0.0005}, "-0.001"},
        {"%.2f", {0.996}, "1.00"},
        {"%.2f", {1e20}, "100000000000000000000.00"},
        {"%.4f", {123456789.12345678}, "123456789.1235"},
        {"[%8.2f]", {3.14159}, "[    3.14]"},
        {"[%-8.1f]", {3.14159}, "[3.1     ]"},
        {"%f", {std::numeric_limits<double>::infinity()}, "INF"},
        {"%f", {std::nan("")}, "NAN"},
    });
}

// The largest unsigned value comes out with 15 significant digits and zeros after them, so
// integers of that size lose their last digits under a floating directive.
TEST(FormatFloats, IntegerArgumentsAreConverted) {
    const auto u64max = std::numeric_limits<unsigned long long>::max();
    ExpectFormats({
        {"%f", {3}, "3.00"},
        {"%.1f", {-7LL}, "-7.0"},
        {"%.0n", {1234567}, "1,234,567"},
        {"%m", {u64max}, "18,446,744,073,709,600,000.00"},
        {"%.3e", {-5}, "-5.00E+000"},
        {"%g", {100u}, "100"},
    });
}

// Grouping has to follow rounding: 999.999 becomes 1000.00 first, and only then has a fourth
// integer digit to separate.
TEST(FormatFloats, NumberAndMoneyGroupThousands) {
    ExpectFormats({
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%n", {999.999}, "1,000.00"},
        {"%.0n", {-1234.5}, "-1,235"},
        {"%n", {12.0}, "12.00"},
        {"%m", {1234.5}, "1,234.50"},
        {"%.3m", {-1234.5}, "-1,234.500"},
        {"%n", {-std::numeric_limits<double>::infinity()}, "-INF"},
    });
}

// The first separator is the decimal one, the second groups thousands. %f, %e and %g use only the
// first, and %d uses neither.
TEST(FormatFloats, SeparatorsComeFromTheSettings) {
    ExpectFormats(
        {
            {"%n", {1234567.891}, "1.234.567,89"},
            {"%m", {0.5}, "0,50"},
            {"%f", {2.5}, "2,50"},
            {"%.3e", {1234.5}, "1,23E+003"},
            {"%g", {0.25}, "0,25"},
            {"%d", {1234567}, "1234567"},
        },
        NumberSeparators{',', '.'});
}

// Precision counts significant digits here, not decimals: %.3e turns 1234.5 into 1.23E+003. %g
// drops trailing zeros and moves to an exponent when the integer part outgrows the precision, so
// 1e14 with 15 digits stays plain and 1e15 with 16 does not.
TEST(FormatFloats, ScientificAndGeneral) {
    ExpectFormats({
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%.3e", {-0.00012345}, "-1.23E-004"},
        {"%.1e", {12.0}, "1.2E+001"},  // at least two digits
        {"%.2e", {9.99}, "1.0E+001"},
        {"%e", {0.0}, "0.00000000000000E+000"},
        {"%.3e", {1e300}, "1.00E+300"},
        {"%g", {123.456}, "123.456"},
        {"%g", {2.0}, "2"},
        {"%g", {-0.5}, "-0.5"},
        {"%g", {0.0}, "0"},
        {"%g", {0.00001}, "0.00001"},
        {"%g", {0.000001}, "1E-6"},
        {"%g", {1e20}, "1E20"},
        {"%g", {1e14}, "100000000000000"},
        {"%g", {1e15}, "1E15"},  // more integer digits than the precision
        {"%g", {0.1 + 0.2}, "0.3"},
        {"%.3g", {123456789.0}, "1.23E8"},
        {"%.2g", {0.0123}, "0.012"},
    });
}

// A star takes its number from the argument list ahead of the value: in "[%*.*s]" 6 is the width,
// 2 the precision, and "aç" gets four spaces. A negative width passed this way adds no padding.
TEST(FormatDirectives, IndexAndStar) {
    ExpectFormats({
        {"%2:s %1:s %0:s", {"1st", "2nd", "3rd"}, "3rd 2nd 1st"},
        {"%1:s-%s", {"a", "b", "c"}, "b-c"},  // later directives continue after the index
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"[%1:-4s]", {"a", "b"}, "[b   ]"},
        {"[%*d]", {5, 42}, "[   42]"},
        {"[%-*d]", {4, 7}, "[7   ]"},
        {"%.*f", {3, 2.0}, "2.000"},
        {"[%*.*s]", {6, 2, "ação"}, "[    aç]"},
        {"[%*s]", {-3, "a"}, "[a]"},
    });
}

TEST(FormatErrors, InvalidPatternOrArgumentRaises) {
    const FormatCase cases[] = {
        {"%s %s", {"a"}, {}},        // too few arguments
        {"%1:s", {"a"}, {}},
        {"%d", {"12"}, {}},
        {"%s", {12}, {}},
        {"%s", {1.5}, {}},
        {"%d", {1.5}, {}},
        {"%x", {1.5}, {}},
        {"%*d", {"5", 1}, {}},
        {"%.*f", {1.5, 2.0}, {}},
        {"%q", {1}, {}},
        {"%5", {1}, {}},
        {"abc %", {}, {}},
        {"%-", {"a"}, {}},
        {"%99999999999d", {1}, {}},
        {"%999999999d", {1}, {}},    // counts too large to be meant
        {"%.999999999d", {1}, {}},
        {"%*d", {1000000000, 1}, {}},
        {"%n", {"1"}, {}},
    };
    for (const auto& c : cases) {
        try {
            // Reaching the next line means nothing was thrown; the failure is recorded without
            // leaving the loop, so later rows still run.
            const std::string out = Format(c.pattern, c.args);
            ADD_FAILURE() << c.pattern << " gave " << out;
        } catch (const EConvertError& e) {
            // The message quotes the whole pattern and is the same whichever directive or argument
            // was at fault.
            EXPECT_EQ(e.Message(), "Format '" + std::string(c.pattern) +
                                       "' invalid or incompatible with argument");
        }
    }
}

TEST(FormatTemplate, FillsOnlyPercentS) {
    EXPECT_EQ(FillTemplate("<a>%s</a><b>%s</b> 100%%", {"x", "%d %s"}),
              "<a>x</a><b>%d %s</b> 100%");
    EXPECT_EQ(FillTemplate("none", {}), "none");
    EXPECT_EQ(FillTemplate("", {}), "");
    // Where asked, a template may use only the first values; never more than it is given.
    EXPECT_EQ(FillTemplate("[%s]", {"a", "b"}, TemplateValues::AtMost), "[a]");
    EXPECT_EQ(FillTemplate("", {"a"}, TemplateValues::AtMost), "");
    EXPECT_THROW(FillTemplate("%s%s", {"a"}, TemplateValues::AtMost), EConvertError);
    // AtMost relaxes only the count of unused values; directives other than %s are still refused.
    EXPECT_THROW(FillTemplate("%d", {"a"}, TemplateValues::AtMost), EConvertError);
}

TEST(FormatTemplate, RejectsOtherDirectivesAndWrongCounts) {
    struct ErrorCase {
        std::string_view pattern;
        std::vector<std::string> args;
        // Fragments that must each occur somewhere in the message: for a wrong count, the number
        // of slots and the number of values; otherwise the start of the refused directive.
        std::vector<std::string_view> inMessage;
    };
    const ErrorCase cases[] = {
        {"%s and %s", {"a"}, {"2", "1"}},
        {"%s", {"a", "b", "c"}, {"1", "3"}},
        {"none", {"a"}, {"0", "1"}},
        {"%d", {"a"}, {"%d"}},
        {"%5s", {"a"}, {"%5"}},
        {"%1:s", {"a"}, {"%1"}},
        {"%S", {"a"}, {"%S"}},
        {"50%", {}, {"%"}},
    };
    for (const auto& c : cases) {
        try {
            const std::string out = FillTemplate(c.pattern, c.args);
            ADD_FAILURE() << c.pattern << " gave " << out;
        } catch (const EConvertError& e) {
            for (auto part : c.inMessage) {
                EXPECT_NE(e.Message().find(part), std::string::npos) << e.Message();
            }
        }
    }
}

}  // namespace
}  // namespace kvo::rtl
