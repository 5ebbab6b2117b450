/*
 * Checks date and time values held as one number: whole days counted from 30/12/1899, with the
 * time of day as the fraction. The tests cover encoding and decoding first, then calendar steps,
 * formatting, reading of Brazilian and ISO 8601 text, Unix time and the clock. Most expected
 * values are built with At, so a fault in encoding shows up in many later tests as well. The
 * replaceable clock is shared by the whole process, and every test that sets it must restore it,
 * or later tests would see a frozen time.
 */
#include "platform/rtl/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/rtl/errors.h"

namespace kvo::rtl {

// For EXPECT_EQ on decoded parts; here (not in the unnamed namespace) so lookup finds them.
static bool operator==(const DateParts& a, const DateParts& b) {
    // All seven parts count, so a drift of a single millisecond makes a comparison fail.
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

static std::ostream& operator<<(std::ostream& os, const DateParts& p) {
    return os << p.year << '-' << p.month << '-' << p.day << ' ' << p.hour << ':' << p.minute
              << ':' << p.second << '.' << p.millisecond;
}

namespace {

// Parts left out mean midnight. An impossible date raises here, so a mistyped expected value
// cannot slip into a table.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// Tuesday 05/03/2024 14:07:09.042, the value most tables format or expect.
const TDateTime kSample = At(2024, 3, 5, 14, 7, 9, 42);

// A fixed clock for the tests that depend on the current year; restored afterwards.
class DateTimeClockTest : public ::testing::Test {
protected:
    // With the year fixed at 2024, the expected results for two-digit years stay the same whenever
    // the tests run.
    void SetUp() override { SetClockForTesting([] { return At(2024, 6, 1, 10, 0, 0, 0); }); }
    void TearDown() override { SetClockForTesting(nullptr); }
};

// ---- encoding and decoding -----------------------------------------------------------

TEST(DateTimeEncode, DayNumbersCountFromDayZero) {
    struct Case { int y, m, d; double serial; };
    // The rows cover both sides of day zero, a leap day in a century year, and the first and last
    // day of the years 1 to 9999.
    const Case cases[] = {
        {1899, 12, 30, 0},     {1899, 12, 29, -1},     {1900, 1, 1, 2},
        {1970, 1, 1, 25569},   {2000, 2, 29, 36585},   {2024, 3, 5, 45356},
        {2100, 12, 31, 73415}, {1, 1, 1, -693593},     {9999, 12, 31, 2958465},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
        // The hour and smaller parts are left at zero by the braces, so a whole number must also
        // decode to exact midnight.
        EXPECT_EQ(DecodeDateTime(c.serial), (DateParts{c.y, c.m, c.d}));
    }
}

TEST(DateTimeEncode, InvalidPartsRaise) {
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(2024, 13, 1), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeDate(2024, 4, 31), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(10, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(10, 0, 0, 1000), EConvertError);
    // The 123 is a marker: a failed Try call must leave the caller's value as it was.
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDateTime({2024, 2, 30, 10, 0, 0, 0}, out));
    EXPECT_EQ(out, 123);
    try {
        EncodeDateTime(2024, 2, 30, 10, 5, 0, 7);
        // Reached only when nothing was raised. Without it a call that wrongly succeeds would pass
        // the test.
        FAIL();
    } catch (const EConvertError& e) {
        // The message is built from the raw parts, since no valid date exists to format. They are
        // padded, so 7 milliseconds read as .007.
        EXPECT_STREQ(e.what(), "'2024/02/30 10:05:00.007' is not a valid date and time");
    }
}

// Every millisecond value must decode back exactly, whatever the binary fraction is.
TEST(DateTimeEncode, PartsRoundTripWithoutDrift) {
    for (int year : {1900, 1970, 2024, 2100}) {
        for (int ms : {0, 1, 499, 500, 998, 999}) {
            for (int hour : {0, 1, 12, 23}) {
                // At hour 23 with 999 milliseconds this is the last instant of the year, where an
                // error of one millisecond upwards would change every part.
                const DateParts p{year, 12, 31, hour, 59, 59, ms};
                TDateTime dt = 0;
                ASSERT_TRUE(TryEncodeDateTime(p, dt));
                EXPECT_EQ(DecodeDateTime(dt), p);
            }
        }
    }
}

TEST(DateTimeEncode, NegativeValuesKeepDayAndTimeApart) {
    // 29/12/1899 06:00 is -1.25: the integer part is the day, the fraction's magnitude the time.
    EXPECT_EQ(At(1899, 12, 29, 6), -1.25);
    // Truncating -1.25 gives day -1, and the magnitude .25 gives 06:00. Rounding down instead
    // would give day -2 and 18:00. Likewise -0.5 is noon on day zero, the same moment as 0.5.
    EXPECT_EQ(DecodeDateTime(-1.25), (DateParts{1899, 12, 29, 6, 0, 0, 0}));
    EXPECT_EQ(DecodeDateTime(-0.5), (DateParts{1899, 12, 30, 12, 0, 0, 0}));
    // Plain addition breaks when the sign changes: -1.25 + 2 is 0.75, which reads as 30/12/1899
    // 18:00. The day must move apart from the time, giving 1.25, that is 31/12/1899 06:00.
    EXPECT_EQ(IncDay(-1.25, 2), At(1899, 12, 31, 6));
    EXPECT_EQ(IncDay(At(1899, 12, 31, 6), -2), -1.25);
}

TEST(DateTimeEncode, NearlyMidnightRoundsIntoTheNextDay) {
    // This is 0.4 ms before the end of 5 March. Rounded to whole milliseconds the time becomes a
    // full 86,400,000, which must carry into the date instead of showing as hour 24.
    const TDateTime almost = 45356 + (86'400'000 - 0.4) / 86'400'000.0;
    EXPECT_EQ(DecodeDateTime(almost), (DateParts{2024, 3, 6, 0, 0, 0, 0}));
    EXPECT_EQ(FormatDateTime("dd hh:nn:ss.zzz", almost), "06 00:00:00.000");
    // Truncation alone would give 45356. DateOf has to round the same way as decoding and
    // formatting, or the parts of one value would disagree.
    EXPECT_EQ(DateOf(almost), 45357);
    // The counterpart: a true 999 milliseconds must not be carried.
    EXPECT_EQ(FormatDateTime("zzz", At(2024, 3, 5, 23, 59, 59, 999)), "999");
}

TEST(DateTimeEncode, ValuesOutsideTheCalendarRaise) {
    // NaN needs its own attention, because every ordered comparison with it is false and a check
    // for "too small or too large" lets it through. The value -1e7 lies before day -693593, the
    // first of year 1.
    EXPECT_THROW(DecodeDateTime(NAN), EConvertError);
    EXPECT_THROW(DecodeDateTime(1e300), EConvertError);
    EXPECT_THROW(DecodeDateTime(-1e7), EConvertError);
}

TEST(DateTimeCalendar, DayOfWeekLeapYearsAndMonthLengths) {
    // Sunday is 1 and Saturday 7, which matches the day number modulo 7 with 0 read as 7: 45356
    // leaves 3, a Tuesday. For days before zero the remainder must be made positive, so day -1
    // gives 6.
    EXPECT_EQ(DayOfWeek(kSample), 3);  // Tuesday
    EXPECT_EQ(DayOfWeek(0), 7);        // 30/12/1899, Saturday
    EXPECT_EQ(DayOfWeek(-1.25), 6);    // Friday
    EXPECT_EQ(DayOfWeek(EncodeDate(2100, 12, 31)), 6);
    // A century year is a leap year only when 400 divides it, so 2000 is one while 1900 and 2100
    // are not.
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    EXPECT_EQ(DaysInMonth(2024, 4), 30);
    // A month out of range raises EArgumentError here, not the EConvertError that encoding uses.
    EXPECT_THROW(DaysInMonth(2024, 0), EArgumentError);
}

TEST(DateTimeCalendar, IncMonthClampsTheDayAndKeepsTheTime) {
    struct Case { TDateTime from; int months; TDateTime expected; };
    // The day is cut to the length of the target month, so 31 January plus one month is 29
    // February in 2024. Going back 13 months from January 2024 crosses two year ends and lands in
    // December 2022, which needs a month remainder that copes with negative numbers.
    const Case cases[] = {
        {At(2024, 1, 31, 8, 30), 1, At(2024, 2, 29, 8, 30)},
        {At(2024, 3, 31), -1, At(2024, 2, 29)},
        {At(2023, 12, 15), 1, At(2024, 1, 15)},
        {At(2024, 1, 15), -13, At(2022, 12, 15)},
        {At(2024, 2, 29), 12, At(2025, 2, 28)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.months);
        EXPECT_EQ(IncMonth(c.from, c.months), c.expected);
    }
}

TEST(DateTimeCalendar, DateOfAndTimeOfSplitTheValue) {
    EXPECT_EQ(DateOf(kSample), 45356);
    // The comparison is exact. Near 45356 a double has fewer bits left for the fraction, so simply
    // subtracting the day would generally not give the same number as EncodeTime.
    EXPECT_EQ(TimeOf(kSample), EncodeTime(14, 7, 9, 42));
    EXPECT_EQ(IncDay(kSample, 30), At(2024, 4, 4, 14, 7, 9, 42));
}

// ---- FormatDateTime ------------------------------------------------------------------

TEST(DateTimeFormat, TokenTable) {
    struct Case { const char* pattern; const char* expected; };
    // A run of m means minutes when the letter token before it was an hour, otherwise the month.
    // An am/pm marker changes hours that stand before it (14 becomes 02), so the pattern has to be
    // searched for it before the hour is written. One or two z print 42 unpadded; three or more
    // print 042.
    const Case cases[] = {
        // The exception log's pattern: "MM" right after "hh:" is minutes.
        {"dd/mm/YYYY hh:MM:ss:zzz", "05/03/2024 14:07:09:042"},
        {"dd/mm/yyyy hh:nn:ss", "05/03/2024 14:07:09"},
        {"d/m/yy", "5/3/24"},
        {"yyy", "2024"},
        {"ddd, dddd", "ter, terça-feira"},
        {"mmm mmmm", "mar março"},
        {"h:n:s", "14:7:9"},
        {"hh:mm", "14:07"},
        {"hh'h'mm", "14h07"},       // quoted text is no letter token: still minutes
        {"hh x mm", "14 x 03"},     // another letter in between: month again
        {"mm/dd hh", "03/05 14"},
        {"yyyy-mm-dd", "2024-03-05"},
        {"z|zz|zzz|zzzz", "42|42|042|042"},
        {"hh:nn am/pm", "02:07 pm"},
        {"h AM/PM", "2 PM"},
        {"h a/p", "2 p"},
        {"hh ampm", "02 PM"},
        {"hh 'am/pm'", "14 am/pm"},  // a quoted marker does not switch to 12 hours
        {"aaa aaaa", "ter terça-feira"},
        {"c", "05/03/2024 14:07:09"},
        {"", "05/03/2024 14:07:09"},
        {"ddddd", "05/03/2024"},
        {"dddddd", "terça-feira, 5 de março de 2024"},
        {"t", "14:07"},
        {"tt", "14:07:09"},
        {"\"dia\" d 'de' mmmm", "dia 5 de março"},
        {"'unclosed", "unclosed"},
        {"[dd]", "[05]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatDateTime(c.pattern, kSample), c.expected);
    }
}

TEST(DateTimeFormat, TwelveHourClockAroundMidnightAndNoon) {
    // Hours 0 and 12 both show as 12 and only the marker tells them apart.
    EXPECT_EQ(FormatDateTime("h:nn am/pm", At(2024, 3, 5, 0, 5)), "12:05 am");
    EXPECT_EQ(FormatDateTime("h:nn am/pm", At(2024, 3, 5, 12, 5)), "12:05 pm");
    EXPECT_EQ(FormatDateTime("c", At(2024, 3, 5)), "05/03/2024");  // midnight: no time
}

TEST(DateTimeFormat, SeparatorsComeFromTheSettings) {
    FormatSettings fs;
    // The "/" and ":" of a pattern stand for the configured separators and are not copied
    // literally. This also reaches the stored formats that "c" uses.
    fs.DateSeparator = '-';
    fs.TimeSeparator = '.';
    EXPECT_EQ(FormatDateTime("dd/mm hh:nn", kSample, fs), "05-03 14.07");
    EXPECT_EQ(FormatDateTime("c", kSample, fs), "05-03-2024 14.07.09");
}

TEST(DateTimeFormat, SelfReferringSettingsFormatsStop) {
    FormatSettings fs;
    // The token ddddd expands to ShortDateFormat, which here contains ddddd again. The inner one
    // yields nothing, leaving "|" and the day 05; without such a stop the expansion would never
    // end.
    fs.ShortDateFormat = "ddddd|dd";
    EXPECT_EQ(FormatDateTime("ddddd", kSample, fs), "|05");
}

TEST(DateTimeFormat, IsoText) { EXPECT_EQ(DateToISO8601(kSample), "2024-03-05T14:07:09"); }

// ---- parsing -------------------------------------------------------------------------

TEST_F(DateTimeClockTest, StrToDateTimeAcceptsPtBrForms) {
    struct Case { const char* text; TDateTime expected; };
    // With the clock in 2024 the window runs from 1974 to 2073, so 74 becomes 1974 and 73 becomes
    // 2073. The digits after the seconds are a decimal fraction: .5 is 500 ms, not 5. A time alone
    // gets day zero.
    const Case cases[] = {
        {"05/03/2024", At(2024, 3, 5)},
        {"5/3/2024", At(2024, 3, 5)},
        {"05-03-2024", At(2024, 3, 5)},
        {"05/03/2024 14:07", At(2024, 3, 5, 14, 7)},
        {"05/03/2024 14:07:09", At(2024, 3, 5, 14, 7, 9)},
        {"05/03/2024 14:07:09.042", kSample},
        {"05/03/2024 14:07:09,042", kSample},
        {"05/03/2024 14:07:09.5", At(2024, 3, 5, 14, 7, 9, 500)},
        {"  05/03/2024   14:07:09  ", At(2024, 3, 5, 14, 7, 9)},
        {"05/03/24", At(2024, 3, 5)},
        {"05/03/80", At(1980, 3, 5)},  // the two-digit year window starts 50 years back
        {"05/03/74", At(1974, 3, 5)},
        {"05/03/73", At(2073, 3, 5)},
        {"14:07", EncodeTime(14, 7, 0, 0)},
        {"29/02/2024 23:59:59.999", At(2024, 2, 29, 23, 59, 59, 999)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TDateTime out = 0;
        EXPECT_TRUE(TryStrToDateTime(c.text, out));
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(StrToDateTime(c.text), c.expected);
    }
}

TEST_F(DateTimeClockTest, StrToDateTimeRejectsOtherText) {
    // Among the refused forms are mixed separators, a three-digit day, an hour without minutes,
    // and more than three digits of fraction. A date in ISO order is refused as well, since the
    // day is expected first.
    const char* bad[] = {
        "",           "abc",
        "32/01/2024", "29/02/2023",
        "05/13/2024", "05/03-2024",
        "05.03.2024", "2024-03-05",
        "05/03/2024x", "05/03/202414:07",
        "05/03/2024 14", "05/03/2024 25:00",
        "05/03/2024 14:60", "05/03/2024 14:07:60",
        "05/03/2024 14:07:09.", "05/03/2024 14:07:09.1234",
        "05/03/2024 14:07 x", "005/03/2024",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // The marker 7 must survive, as a failed read does not touch the result.
        TDateTime out = 7;
        EXPECT_FALSE(TryStrToDateTime(text, out));
        EXPECT_EQ(out, 7);
    }
    try {
        StrToDateTime("31/02/2024");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'31/02/2024' is not a valid date and time");
    }
}

TEST_F(DateTimeClockTest, StrToDateTakesADateOnly) {
    // Blanks around the date are accepted, but a time after it is refused even when valid, with a
    // message that speaks of a date only.
    EXPECT_EQ(StrToDate(" 05/03/2024 "), At(2024, 3, 5));
    try {
        StrToDate("05/03/2024 10:00");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'05/03/2024 10:00' is not a valid date");
    }
}

TEST(DateTimeParse, DateOrderFollowsTheShortDateFormat) {
    FormatSettings us;
    // The order of day, month and year in this format decides how the numbers are read, so
    // 03/05/2024 is 5 March here and would be 3 May under the default.
    us.ShortDateFormat = "mm/dd/yyyy";
    EXPECT_EQ(StrToDateTime("03/05/2024", us), At(2024, 3, 5));
    FormatSettings iso;
    iso.ShortDateFormat = "yyyy/mm/dd";
    EXPECT_EQ(StrToDateTime("2024/03/05 14:07", iso), At(2024, 3, 5, 14, 7));
}

TEST(DateTimeIso8601, ReadsValueAndOffset) {
    // The offset is reported in minutes and not applied: with -03:00 the value stays 14:07:09 and
    // the offset is -180. Text without an offset gives nullopt, which a caller can tell from the 0
    // of "Z".
    struct Case { const char* text; TDateTime expected; std::optional<int> offset; };
    // Longer fractions are rounded to milliseconds: .0425 is 42.5 ms and becomes 43, while
    // .042123456 becomes 42.
    const Case cases[] = {
        {"2024-03-05", At(2024, 3, 5), std::nullopt},
        {"2024-03-05T14:07", At(2024, 3, 5, 14, 7), std::nullopt},
        {"2024-03-05T14:07:09", At(2024, 3, 5, 14, 7, 9), std::nullopt},
        {"2024-03-05T14:07:09Z", At(2024, 3, 5, 14, 7, 9), 0},
        {"2024-03-05T14:07:09+00:00", At(2024, 3, 5, 14, 7, 9), 0},
        {"2024-03-05T14:07:09-03:00", At(2024, 3, 5, 14, 7, 9), -180},
        {"2024-03-05T14:07:09-04:00", At(2024, 3, 5, 14, 7, 9), -240},
        {"2024-03-05T14:07:09+0530", At(2024, 3, 5, 14, 7, 9), 330},
        {"2024-03-05T14:07:09.042-03:00", kSample, -180},
        {"2024-03-05T14:07:09.5Z", At(2024, 3, 5, 14, 7, 9, 500), 0},
        {"2024-03-05T14:07:09.0425", At(2024, 3, 5, 14, 7, 9, 43), std::nullopt},
        {"2024-03-05T14:07:09.042123456", kSample, std::nullopt},
        {"2024-03-05T23:59:59.9996", At(2024, 3, 6), std::nullopt},  // rounds into the next day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TDateTime out = 0;
        // Starts with a value no row expects, so a reader that forgets to clear the offset is
        // caught in the rows without one.
        std::optional<int> offset = 999;
        ASSERT_TRUE(TryISO8601ToDate(c.text, out, &offset));
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(offset, c.offset);
    }
}

TEST(DateTimeIso8601, RejectsMalformedText) {
    // The ISO form is strict: two-digit fields, a "T" before the time, no blanks in front and
    // nothing after the offset. Hour 24 is refused in the time and in the offset.
    const char* bad[] = {
        "",                          "2024-3-5",
        "2024-03-05T",               "2024-03-05T14",
        "2024-03-05 14:07:09",       "2024-03-05T14:07:09.",
        "2024-03-05T14:07:09+3",     "2024-03-05T14:07:09+03:",
        "2024-03-05T14:07:09+24:00", "2024-03-05T14:07:09Zx",
        "2024-02-30",                "2024-03-05T24:00:00",
        "05/03/2024",                " 2024-03-05",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        TDateTime out = 0;
        EXPECT_FALSE(TryISO8601ToDate(text, out));
    }
}

// ---- Unix time and the clock -----------------------------------------------------------

TEST(DateTimeUnix, ConvertsBothWays) {
    struct Case { long long seconds; TDateTime dt; };
    // Day zero is 25569 days before 1970, and 25569 times 86400 gives the 2,209,161,600 seconds.
    // Second -1 must fall on 31/12/1969, so the day has to be rounded down for negative input. The
    // last row exceeds a signed 32-bit number.
    const Case cases[] = {
        {0, 25569},
        {1'709'647'629, At(2024, 3, 5, 14, 7, 9)},
        {-1, At(1969, 12, 31, 23, 59, 59)},
        {-2'209'161'600, 0},
        {4'133'980'799, At(2100, 12, 31, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(UnixToDateTime(c.seconds), c.dt);
        EXPECT_EQ(DateTimeToUnix(c.dt), c.seconds);
    }
    EXPECT_EQ(DateTimeToUnix(kSample), 1'709'647'629);  // milliseconds dropped
}

TEST(DateTimeClock, ReplacedAndRestored) {
    const TDateTime fixed = kSample;
    // The value is captured by copy, so the installed clock does not refer to a local variable.
    SetClockForTesting([fixed] { return fixed; });
    EXPECT_EQ(Now(), fixed);
    EXPECT_EQ(Date(), 45356);
    SetClockForTesting(nullptr);
    // The system clock again: local time, so within a day of UTC now.
    const TDateTime utcNow = UnixToDateTime(static_cast<long long>(std::time(nullptr)));
    EXPECT_LT(std::fabs(Now() - utcNow), 1.0);
    EXPECT_EQ(Date(), std::trunc(Date()));
}

TEST(DateTimeClock, SwappingWhileOthersReadIsSafe) {
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([] {
            // The fixed sample (about 45356.59) and a present-day system clock are both above
            // 45000, so each reading must pass whichever clock is installed at that moment.
            for (int i = 0; i < 2000; ++i) EXPECT_GT(Now(), 45000);
        });
    // Odd steps restore the system clock and even steps install the sample, so readers meet
    // changes in both directions. The explicit ClockFunction gives both branches of the
    // conditional a common type.
    for (int i = 0; i < 2000; ++i) SetClockForTesting(i % 2 ? ClockFunction(nullptr) : [] { return kSample; });
    // The threads must be joined before the vector goes away, since destroying a joinable thread
    // ends the program.
    for (auto& r : readers) r.join();
    SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace kvo::rtl
