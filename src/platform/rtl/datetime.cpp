// TDateTime arithmetic over a day number and a millisecond of the day, so that values made
// from parts always decode back to the same parts; Delphi's formatting and pt-BR parsing.
#include "platform/rtl/datetime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::rtl {

namespace {

// The long long type matters: a day count times this value, as in DateTimeToUnix, runs far past 32
// bits.
constexpr long long kMsPerDay = 86'400'000;
constexpr long long kFirstDay = -693'593;  // 01/01/0001
constexpr long long kLastDay = 2'958'465;  // 31/12/9999
constexpr long long kUnixEpochDay = 25'569;
// 30/12/1899 counted from 01/01/1970.
constexpr long long kDayZeroFromUnix = -kUnixEpochDay;

// Indexed by month minus 1. The text is UTF-8 and is appended to the output byte for byte.
constexpr std::array<const char*, 12> kLongMonthNames = {
    "janeiro", "fevereiro", "março",    "abril",   "maio",     "junho",
    "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};
constexpr std::array<const char*, 12> kShortMonthNames = {
    "jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"};
// Sunday comes first, so that DayOfWeek minus 1 is the index.
constexpr std::array<const char*, 7> kLongDayNames = {
    "domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira",
    "sábado"};
constexpr std::array<const char*, 7> kShortDayNames = {"dom", "seg", "ter", "qua",
                                                       "qui", "sex", "sáb"};

// Proleptic Gregorian calendar <-> days since 01/01/1970.
long long DaysFromCivil(int year, int month, int day) {
    // The year is taken to start in March, so January and February belong to the year before and
    // the leap day falls at the very end. 01/01/1970 gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 is 0, the Unix epoch.
    const long long y = year - (month <= 2 ? 1 : 0);
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Months count from March as 0, and (153 * m + 2) / 5 gives the days before each one: 0 for
    // March, 31 for April, 61 for May.
    const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

// Undoes DaysFromCivil: shifts to the March-based count, splits off 400-year eras of 146097 days,
// then finds the year, month and day inside the era.
void CivilFromDays(long long z, int& year, int& month, int& day) {
    z += 719'468;
    // Integer division truncates toward zero, so a negative z is moved down first to land in the
    // era below.
    const long long era = (z >= 0 ? z : z - 146'096) / 146'097;
    const long long doe = z - era * 146'097;
    // The divisions take out the leap days passed so far, so that dividing by 365 gives the right
    // year even on the last day of a leap year.
    const long long yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Turns the March-based month back: 0 to 9 become March to December, 10 and 11 become January
    // and February, which the next line moves to the following calendar year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Rounds toward minus infinity, where C++ division truncates toward zero: -1 by 12 gives -1, not
// 0. Compose, IncMonth and UnixToDateTime need this so that the remainder they compute is not
// negative.
long long FloorDiv(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// A TDateTime as the day it falls on and the millisecond of that day, rounded to the
// millisecond: the day is the integer part (also for negative values), the time the absolute
// value of the fraction.
struct DayTime {
    long long day = 0;
    // Counts forward from midnight, also on days before day zero; Split leaves it within 0 to
    // kMsPerDay - 1.
    long long ms = 0;
};

// to_chars writes the shortest text that reads back as the same double and adds no terminator, so
// the string is built from r.ptr.
std::string ValueText(TDateTime dt) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, dt);
    return std::string(buf, r.ptr);
}

DayTime Split(TDateTime dt) {
    // The finite check must come first, since NaN passes both comparisons and converting it to an
    // integer is undefined. The limits lie a day further out because the end days carry a
    // fraction: 18:00 on 01/01/0001 is -693593.75, below kFirstDay.
    if (!std::isfinite(dt) || dt < static_cast<double>(kFirstDay - 1) ||
        dt > static_cast<double>(kLastDay + 1))
        throw EConvertError("'" + ValueText(dt) + "' is not a valid date and time");
    // For -1.25 this gives day -1 and a time of 0.25, that is 29/12/1899 06:00 and not 18:00 of
    // the day before. As a result -0.5 and 0.5 both mean noon on day zero.
    const double whole = std::trunc(dt);
    DayTime r{static_cast<long long>(whole), std::llround(std::fabs(dt - whole) * kMsPerDay)};
    // Rounding can reach a full day: 1.9999999999 gives 86400000 ms on day 1, which becomes
    // midnight of day 2. Without the carry the hour would decode as 24.
    if (r.ms >= kMsPerDay) {
        r.ms -= kMsPerDay;
        ++r.day;
    }
    return r;
}

// The inverse of Split; ms may run past either end of the day.
TDateTime Compose(long long day, long long ms) {
    // The day has to take its carry before ms is reduced, as both use the original ms. Day 10 with
    // ms -1 becomes day 9 with ms 86399999.
    day += FloorDiv(ms, kMsPerDay);
    ms -= FloorDiv(ms, kMsPerDay) * kMsPerDay;
    const double time = static_cast<double>(ms) / kMsPerDay;
    // On negative days the time is subtracted, because Split reads the fraction by its absolute
    // value: day -1 at 06:00 must be -1.25.
    return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

bool ValidDate(int year, int month, int day) {
    // The month range is tested before DaysInMonth is called, since that throws on a month outside
    // 1 to 12 and this check must answer false instead.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool ValidTime(int hour, int minute, int second, int ms) {
    // Neither 24:00 nor a leap second of 60 is accepted.
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           ms >= 0 && ms < 1000;
}

long long DayNumber(int year, int month, int day) {
    // Subtracting the negative offset adds 25569, so 01/01/1970 gives day 25569.
    return DaysFromCivil(year, month, day) - kDayZeroFromUnix;
}

long long MsOfDay(int hour, int minute, int second, int ms) {
    // 60LL makes the whole sum 64-bit. Parts are not checked here: the ISO parser passes ms 1000
    // on purpose and lets Compose carry it.
    return ((hour * 60LL + minute) * 60 + second) * 1000 + ms;
}

// At least digits digits, zero-padded after the sign.
std::string PadNumber(int v, int digits) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, r.ptr);
    const size_t sign = v < 0 ? 1 : 0;
    // Padding goes in after the sign, so -5 with 4 digits becomes "-0005". A longer number is
    // never cut.
    if (text.size() - sign < static_cast<size_t>(digits))
        text.insert(sign, static_cast<size_t>(digits) - (text.size() - sign), '0');
    return text;
}

// Independent of the locale, and leaves the bytes of UTF-8 letters alone.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// ---- FormatDateTime -------------------------------------------------------------------

class DateTimeWriter {
public:
    // Keeps a reference to fs, so the settings must outlive the writer. Decoding happens once
    // here, and throws EConvertError if dt is out of range.
    DateTimeWriter(TDateTime dt, const FormatSettings& fs) : fs_(fs), p_(DecodeDateTime(dt)) {
        weekDay_ = DayOfWeek(dt);
    }

    // Nested formats (c, ddddd, t …) go at most two levels deep, as in Delphi, so a settings
    // format that names itself cannot recurse.
    void Append(std::string_view f, int level) {
        // The caller's pattern is level 0 and a format taken from the settings is level 1; one
        // named inside that would be level 2 and writes nothing.
        if (level >= 2) return;
        char lastToken = ' ';
        bool use12Hour = false;
        size_t i = 0;
        while (i < f.size()) {
            const char starter = f[i++];
            char token = AsciiUpper(starter);
            if (token >= 'A' && token <= 'Z') {
                // Only letters update lastToken, so the ":" in "hh:mm" does not hide the hour and
                // mm means minutes, while in "dd/mm" it means the month. The token is stored as N,
                // so a further mm after the minutes is a month again.
                if (token == 'M' && lastToken == 'H') token = 'N';
                lastToken = token;
            }
            // Consumes the rest of the run and returns its length, including the starter already
            // read. It compares the exact character, so "Mm" is two tokens of length 1.
            auto count = [&] {
                int n = 1;
                for (; i < f.size() && f[i] == starter; ++i) ++n;
                return n;
            };
            switch (token) {
                case 'Y':
                    if (count() <= 2)
                        Number(p_.year % 100, 2);
                    else
                        Number(p_.year, 4);
                    break;
                case 'M': {
                    const int n = count();
                    if (n <= 2)
                        Number(p_.month, n);
                    else
                        out_ += (n == 3 ? kShortMonthNames : kLongMonthNames)[p_.month - 1];
                    break;
                }
                case 'D': {
                    const int n = count();
                    if (n <= 2)
                        Number(p_.day, n);
                    else if (n == 3)
                        out_ += kShortDayNames[weekDay_ - 1];
                    else if (n == 4)
                        out_ += kLongDayNames[weekDay_ - 1];
                    else
                        Append(n == 5 ? fs_.ShortDateFormat : fs_.LongDateFormat, level + 1);
                    break;
                }
                case 'H': {
                    const int n = count();
                    // The choice of clock must be made before the marker is reached, hence the
                    // look ahead. Once set, the flag holds for the rest of this pattern, though
                    // not for a nested one.
                    if (!use12Hour) use12Hour = AmPmFollows(f.substr(i));
                    int h = p_.hour;
                    // Hour 0 shows as 12, 12 stays 12 and 13 becomes 1.
                    if (use12Hour) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
                    Number(h, std::min(n, 2));
                    break;
                }
                case 'N':
                    // count() swallows the whole run even when it is longer than the width, so
                    // "nnnn" writes the minutes once with two digits.
                    Number(p_.minute, std::min(count(), 2));
                    break;
                case 'S':
                    Number(p_.second, std::min(count(), 2));
                    break;
                case 'Z':
                    Number(p_.millisecond, std::min(count(), 3));
                    break;
                case 'T':
                    Append(count() == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, level + 1);
                    break;
                case 'C':
                    // Called only to consume a run such as "cc". The time is left out when it is
                    // exactly midnight.
                    count();
                    Append(fs_.ShortDateFormat, level + 1);
                    if (p_.hour != 0 || p_.minute != 0 || p_.second != 0 || p_.millisecond != 0) {
                        out_ += ' ';
                        Append(fs_.LongTimeFormat, level + 1);
                    }
                    break;
                case 'A':
                    // The view starts one byte back, at the starter that was already consumed; the
                    // returned length covers only the bytes after it.
                    i += AmPm(f.substr(i - 1), starter, use12Hour);
                    break;
                case '/':
                    // A separator of '\0' in the settings means that nothing is written.
                    if (fs_.DateSeparator != '\0') out_ += fs_.DateSeparator;
                    break;
                case ':':
                    if (fs_.TimeSeparator != '\0') out_ += fs_.TimeSeparator;
                    break;
                case '\'':
                case '"': {
                    // An unclosed quote runs to the end of the pattern: find gives npos, which min
                    // brings down to f.size(), and i stays within bounds.
                    const size_t close = std::min(f.find(starter, i), f.size());
                    out_ += f.substr(i, close - i);
                    i = std::min(close + 1, f.size());
                    break;
                }
                default:
                    // Writes the character as it stood in the pattern, not its upper-case form.
                    // UTF-8 text passes through here one byte at a time.
                    out_ += starter;
            }
        }
    }

    // Moves the text out, so it is to be called once, after the last Append.
    std::string Take() { return std::move(out_); }

private:
    void Number(int v, int digits) { out_ += PadNumber(v, digits); }

    // An "h" token switches to the 12-hour clock when the next unquoted "a" of the pattern,
    // before any other "h", starts an am/pm marker.
    static bool AmPmFollows(std::string_view rest) {
        bool quoted = false;
        for (size_t i = 0; i < rest.size(); ++i) {
            const char c = rest[i];
            if (c == '\'' || c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == 'h' || c == 'H')) {
                return false;
            } else if (!quoted && (c == 'a' || c == 'A')) {
                const auto at = rest.substr(i);
                // A first unquoted "a" that starts none of the three markers, such as a weekday
                // "aaa", leaves the 24-hour clock in place.
                return StartsText("am/pm", at) || StartsText("a/p", at) ||
                       StartsText("ampm", at);
            }
        }
        return false;
    }

    // Writes the marker starting at at[0]; returns how many more pattern bytes it used.
    size_t AmPm(std::string_view at, char starter, bool& use12Hour) {
        const bool pm = p_.hour >= 12;
        if (StartsText("am/pm", at)) {
            out_ += at.substr(pm ? 3 : 0, 2);  // the pattern's own letters, in its case
            use12Hour = true;
            return 4;
        }
        if (StartsText("a/p", at)) {
            out_ += at.substr(pm ? 2 : 0, 1);
            use12Hour = true;
            return 2;
        }
        if (StartsText("ampm", at)) {
            out_ += pm ? "PM" : "AM";
            use12Hour = true;
            return 3;
        }
        // Must be tested before "aaa", which is also a prefix of it.
        if (StartsText("aaaa", at)) {
            out_ += kLongDayNames[weekDay_ - 1];
            return 3;
        }
        if (StartsText("aaa", at)) {
            out_ += kShortDayNames[weekDay_ - 1];
            return 2;
        }
        // A lone "a" is plain text; returning 0 lets Append go on with the byte after it.
        out_ += starter;
        return 0;
    }

    const FormatSettings& fs_;
    DateParts p_;
    int weekDay_ = 1;
    std::string out_;
};

// ---- parsing --------------------------------------------------------------------------

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A cursor over text it does not own, so the text must outlive it. Char, Number and Milliseconds
// move the cursor only when they succeed, which lets a caller try one alternative after another
// from the same place.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool AtEnd() const { return pos_ >= s_.size(); }
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
    // Tells whether at least one blank was passed; ParseDateTime uses this to demand a gap between
    // date and time. Control characters count as blanks too.
    bool SkipBlanks() {
        const size_t start = pos_;
        while (!AtEnd() && IsBlank(s_[pos_])) ++pos_;
        return pos_ > start;
    }
    bool Char(char c) {
        if (AtEnd() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // Between minDigits and maxDigits decimal digits; digits is how many were read.
    bool Number(int& value, int minDigits, int maxDigits, int* digits = nullptr) {
        size_t end = pos_;
        // Stops at maxDigits without looking further. Extra digits stay unread and make the next
        // step fail: in "123/01/2024" the day reads 12, and the "3" is not a separator.
        while (end < s_.size() && end - pos_ < static_cast<size_t>(maxDigits) && s_[end] >= '0' &&
               s_[end] <= '9')
            ++end;
        const auto n = static_cast<int>(end - pos_);
        if (n < minDigits) return false;
        std::from_chars(s_.data() + pos_, s_.data() + end, value);
        if (digits) *digits = n;
        pos_ = end;
        return true;
    }
    // The digits of a fraction of a second, rounded to milliseconds (may give 1000).
    bool Milliseconds(int& ms, int maxDigits) {
        size_t end = pos_;
        while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9') ++end;
        const size_t n = end - pos_;
        // Unlike Number, a run that is too long is refused as a whole, not read in part.
        if (n == 0 || n > static_cast<size_t>(maxDigits)) return false;
        std::string digits(s_.substr(pos_, std::min<size_t>(n, 3)));
        // Zeros go on the right because these are decimal places: "5" is 500 ms and "05" is 50 ms.
        digits.resize(3, '0');
        std::from_chars(digits.data(), digits.data() + 3, ms);
        // The fourth digit decides the rounding: "1235" gives 124 and "9996" gives 1000, which the
        // caller must be ready to carry.
        if (n > 3 && s_[pos_ + 3] >= '5') ++ms;
        pos_ = end;
        return true;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

enum class DateOrder { DMY, MDY, YMD };

// The first d, m or y found in the format, in either case, decides the order; a format with none
// of them counts as day first.
DateOrder OrderOf(std::string_view shortDateFormat) {
    for (char c : shortDateFormat) {
        switch (AsciiUpper(c)) {
            case 'D': return DateOrder::DMY;
            case 'M': return DateOrder::MDY;
            case 'Y': return DateOrder::YMD;
            default: break;
        }
    }
    return DateOrder::DMY;
}

// Two-digit years fall within the 100 years that start 50 years before the current one.
int ExpandYear(int year, int digits) {
    // The number of digits typed decides, not the value: "0024" stays the year 24.
    if (digits > 2) return year;
    // Uses Now(), so a replaced clock moves the window. With 2024 as the current year the window
    // starts at 1974: 74 becomes 1974, while 73 first gives 1973 and is then moved to 2073.
    const int windowStart = DecodeDateTime(Now()).year - 50;
    int y = year + windowStart / 100 * 100;
    if (y < windowStart) y += 100;
    return y;
}

bool ScanDate(Scanner& sc, const FormatSettings& fs, long long& day) {
    int n[3] = {};
    int yearDigits = 0;
    const DateOrder order = OrderOf(fs.ShortDateFormat);
    const int yearAt = order == DateOrder::YMD ? 0 : 2;
    // Either separator may be used, the same one twice.
    char separator = fs.DateSeparator;
    for (int k = 0; k < 3; ++k) {
        if (k == 1) {
            // The first separator found fixes the second one, so "01-02/2024" is refused.
            separator = sc.Peek();
            if (separator != fs.DateSeparator && separator != '-') return false;
        }
        if (k > 0 && !sc.Char(separator)) return false;
        const bool ok = k == yearAt ? sc.Number(n[k], 1, 4, &yearDigits) : sc.Number(n[k], 1, 2);
        if (!ok) return false;
    }
    const int year = ExpandYear(n[yearAt], yearDigits);
    // The month is the middle number both for day-first and for year-first dates.
    const int month = order == DateOrder::MDY ? n[0] : n[1];
    const int dayOfMonth = order == DateOrder::DMY ? n[0] : (order == DateOrder::MDY ? n[1] : n[2]);
    // day is written only after this check, so a failed scan leaves the caller's value as it was;
    // ParseDateTime relies on that for a time alone.
    if (!ValidDate(year, month, dayOfMonth)) return false;
    day = DayNumber(year, month, dayOfMonth);
    return true;
}

// hh:nn[:ss[.zzz]]; "," (the decimal separator) also introduces the milliseconds.
bool ScanTime(Scanner& sc, const FormatSettings& fs, long long& ms) {
    int h = 0, m = 0, s = 0, z = 0;
    if (!sc.Number(h, 1, 2) || !sc.Char(fs.TimeSeparator) || !sc.Number(m, 1, 2)) return false;
    if (sc.Char(fs.TimeSeparator)) {
        if (!sc.Number(s, 1, 2)) return false;
        // At most three digits are allowed, so no rounding takes place and z stays below 1000, as
        // ValidTime requires. A point or comma with no digits after it fails.
        if ((sc.Char('.') || sc.Char(fs.DecimalSeparator)) && !sc.Milliseconds(z, 3)) return false;
    }
    if (!ValidTime(h, m, s, z)) return false;
    ms = MsOfDay(h, m, s, z);
    return true;
}

bool ParseDate(std::string_view s, const FormatSettings& fs, long long& day) {
    Scanner sc(s);
    sc.SkipBlanks();
    if (!ScanDate(sc, fs, day)) return false;
    sc.SkipBlanks();
    // Text left over after the date, a time included, makes the parse fail.
    return sc.AtEnd();
}

bool ParseDateTime(std::string_view s, const FormatSettings& fs, TDateTime& out) {
    long long day = 0, ms = 0;
    Scanner sc(s);
    sc.SkipBlanks();
    if (ScanDate(sc, fs, day)) {
        // Blanks alone after the date are fine and mean midnight. Without a blank no time is
        // scanned, and the leftover text fails the AtEnd check below.
        if (sc.SkipBlanks() && !sc.AtEnd() && !ScanTime(sc, fs, ms)) return false;
    } else {
        // A time alone is a time on day zero, as in Delphi.
        sc = Scanner(s);
        sc.SkipBlanks();
        if (!ScanTime(sc, fs, ms)) return false;
    }
    sc.SkipBlanks();
    if (!sc.AtEnd()) return false;
    out = Compose(day, ms);
    return true;
}

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// ---- clock ----------------------------------------------------------------------------

std::mutex gClockMutex;
// Null means the system clock. Read and replaced under gClockMutex; the shared pointer keeps a
// function alive while a call to it is still running.
std::shared_ptr<const ClockFunction> gClock;

TDateTime SystemNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Seconds and milliseconds come from the same reading, so they belong together. tm counts
    // years from 1900 and months from 0, and may report second 60 in a leap second, which is held
    // at 59.
    return Compose(DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                   MsOfDay(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                           static_cast<int>(ts.tv_nsec / 1'000'000)));
}

}  // namespace

const FormatSettings& PtBrFormatSettings() {
    // Created on first use and kept for the rest of the program, so references to it, including
    // the default arguments of the header, stay valid.
    static const FormatSettings settings;
    return settings;
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) throw EArgumentError("Invalid month " + std::to_string(month));
    // The month check above protects this index. February has 29 days in 2024 and 2000 but 28 in
    // 1900.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

TDateTime EncodeDate(int year, int month, int day) {
    if (!ValidDate(year, month, day)) throw EConvertError("Invalid argument to date encode");
    return static_cast<double>(DayNumber(year, month, day));
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (!ValidTime(hour, minute, second, millisecond))
        throw EConvertError("Invalid argument to time encode");
    // The result is a fraction from 0 up to but not including 1, that is a time on day zero.
    return static_cast<double>(MsOfDay(hour, minute, second, millisecond)) / kMsPerDay;
}

// Reports invalid parts by returning false and leaves out untouched; EncodeDateTime turns that
// into an exception.
bool TryEncodeDateTime(const DateParts& p, TDateTime& out) {
    if (!ValidDate(p.year, p.month, p.day) ||
        !ValidTime(p.hour, p.minute, p.second, p.millisecond))
        return false;
    out = Compose(DayNumber(p.year, p.month, p.day),
                  MsOfDay(p.hour, p.minute, p.second, p.millisecond));
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    TDateTime out = 0;
    if (!TryEncodeDateTime({year, month, day, hour, minute, second, millisecond}, out)) {
        // The rejected parts are shown as given, for example '2024/02/30 10:00:00.000'.
        const std::string text = PadNumber(year, 4) + "/" + PadNumber(month, 2) + "/" +
                                 PadNumber(day, 2) + " " + PadNumber(hour, 2) + ":" +
                                 PadNumber(minute, 2) + ":" + PadNumber(second, 2) + "." +
                                 PadNumber(millisecond, 3);
        throw EConvertError(Quoted(text) + " is not a valid date and time");
    }
    return out;
}

DateParts DecodeDateTime(TDateTime dt) {
    const DayTime dtm = Split(dt);
    DateParts p;
    CivilFromDays(dtm.day + kDayZeroFromUnix, p.year, p.month, p.day);
    // Whole units are cut from the milliseconds, with no floating point left: 37230500 gives 10 h,
    // 620 % 60 = 20 min, 37230 % 60 = 30 s and 500 ms.
    p.hour = static_cast<int>(dtm.ms / 3'600'000);
    p.minute = static_cast<int>(dtm.ms / 60'000 % 60);
    p.second = static_cast<int>(dtm.ms / 1000 % 60);
    p.millisecond = static_cast<int>(dtm.ms % 1000);
    return p;
}

int DayOfWeek(TDateTime dt) {
    // Day zero (30/12/1899) was a Saturday.
    const long long day = Split(dt).day;
    // day % 7 lies between -6 and 6; adding 13 makes it positive and sets the phase. Day 0 gives 6
    // + 1 = 7, Saturday; day 1 gives 1, Sunday; day -1 gives 6, Friday.
    return static_cast<int>(((day % 7) + 13) % 7) + 1;
}

TDateTime IncDay(TDateTime dt, int days) {
    const DayTime dtm = Split(dt);
    // Adding to the double itself would go wrong across day zero: -1.25 is 06:00, but -1.25 + 2 is
    // 0.75, which is 18:00. Compose gives 1.25, still 06:00.
    return Compose(dtm.day + days, dtm.ms);
}

TDateTime IncMonth(TDateTime dt, int months) {
    const DayTime dtm = Split(dt);
    DateParts p = DecodeDateTime(dt);
    // Months are counted from year 0, so the year carries in both directions. January 2024 minus
    // one month is 24287, which splits into 2023 and month 12.
    const long long index = p.year * 12LL + (p.month - 1) + months;
    const auto year = static_cast<int>(FloorDiv(index, 12));
    const auto month = static_cast<int>(index - FloorDiv(index, 12) * 12 + 1);
    if (year < 1 || year > 9999) throw EConvertError("Invalid argument to date encode");
    // A day the target month lacks becomes its last day: 31/01/2024 plus one month is 29/02/2024.
    // Adding another month then gives 29/03, not 31/03.
    const int day = std::min(p.day, DaysInMonth(year, month));
    return Compose(DayNumber(year, month, day), dtm.ms);
}

TDateTime DateOf(TDateTime dt) { return static_cast<double>(Split(dt).day); }

// The result is not negative even for dates before day zero: -1.25 gives 0.25.
TDateTime TimeOf(TDateTime dt) { return Compose(0, Split(dt).ms); }

std::string FormatDateTime(std::string_view pattern, TDateTime dt, const FormatSettings& fs) {
    DateTimeWriter writer(dt, fs);
    // An empty pattern means "c", the short date followed by the time when it is not midnight.
    writer.Append(pattern.empty() ? std::string_view("c") : pattern, 0);
    return writer.Take();
}

bool TryStrToDateTime(std::string_view s, TDateTime& out, const FormatSettings& fs) {
    return ParseDateTime(s, fs, out);
}

TDateTime StrToDateTime(std::string_view s, const FormatSettings& fs) {
    TDateTime out = 0;
    if (!ParseDateTime(s, fs, out)) throw EConvertError(Quoted(s) + " is not a valid date and time");
    return out;
}

TDateTime StrToDate(std::string_view s, const FormatSettings& fs) {
    long long day = 0;
    if (!ParseDate(s, fs, day)) throw EConvertError(Quoted(s) + " is not a valid date");
    return static_cast<double>(day);
}

bool TryISO8601ToDate(std::string_view s, TDateTime& out, std::optional<int>* offsetMinutes) {
    Scanner sc(s);
    int year = 0, month = 0, day = 0, h = 0, m = 0, sec = 0, ms = 0;
    // Widths are fixed and blanks are not skipped, so "2024-1-5" or a leading space is refused.
    if (!sc.Number(year, 4, 4) || !sc.Char('-') || !sc.Number(month, 2, 2) || !sc.Char('-') ||
        !sc.Number(day, 2, 2))
        return false;
    std::optional<int> offset;
    // Time and offset are read only after a T; a date alone gives midnight and no offset.
    if (sc.Char('T') || sc.Char('t')) {
        if (!sc.Number(h, 2, 2) || !sc.Char(':') || !sc.Number(m, 2, 2)) return false;
        if (sc.Char(':')) {
            if (!sc.Number(sec, 2, 2)) return false;
            if ((sc.Char('.') || sc.Char(',')) && !sc.Milliseconds(ms, 9)) return false;
        }
        if (sc.Char('Z') || sc.Char('z')) {
            offset = 0;
        } else if (sc.Peek() == '+' || sc.Peek() == '-') {
            const int sign = sc.Peek() == '-' ? -1 : 1;
            sc.Char(sc.Peek());
            int oh = 0, om = 0;
            if (!sc.Number(oh, 2, 2)) return false;
            // The colon is optional, so both "+03:00" and "+0300" are read.
            sc.Char(':');
            if (!sc.Number(om, 2, 2) || oh > 23 || om > 59) return false;
            // The sign covers hours and minutes together: "-03:30" is -210.
            offset = sign * (oh * 60 + om);
        }
    }
    // Rounding up to nine decimals may have left ms at 1000; min lets that pass, and Compose
    // carries it. 23:59:59.9996 becomes midnight of the next day.
    if (!sc.AtEnd() || !ValidDate(year, month, day) || !ValidTime(h, m, sec, std::min(ms, 999)))
        return false;
    out = Compose(DayNumber(year, month, day), MsOfDay(h, m, sec, ms));
    // Also assigned when the text has no offset, so an older value of the caller is cleared. The
    // offset is not applied to out.
    if (offsetMinutes) *offsetMinutes = offset;
    return true;
}

// The T is quoted because it would otherwise be read as the short time token. Milliseconds are
// dropped, not rounded.
std::string DateToISO8601(TDateTime dt) { return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss", dt); }

TDateTime UnixToDateTime(long long seconds) {
    // Flooring keeps times before 1970 right: -1 gives day -1 and second 86399, that is 31/12/1969
    // 23:59:59.
    const long long day = FloorDiv(seconds, 86'400);
    return Compose(day + kUnixEpochDay, (seconds - day * 86'400) * 1000);
}

long long DateTimeToUnix(TDateTime dt) {
    const DayTime dtm = Split(dt);
    // Summing whole milliseconds avoids the rounding of the double: 25570.5 gives 86400000 +
    // 43200000 ms, so 129600 seconds.
    return ((dtm.day - kUnixEpochDay) * kMsPerDay + dtm.ms) / 1000;
}

TDateTime Now() {
    std::shared_ptr<const ClockFunction> clock;
    {
        // Only the pointer is copied under the lock. The clock function runs after it is released,
        // so it may itself call Now or SetClockForTesting without a deadlock.
        std::lock_guard lock(gClockMutex);
        clock = gClock;
    }
    return clock ? (*clock)() : SystemNow();
}

TDateTime Date() { return DateOf(Now()); }

void SetClockForTesting(ClockFunction clock) {
    auto replacement =
        clock ? std::make_shared<const ClockFunction>(std::move(clock)) : nullptr;
    std::lock_guard lock(gClockMutex);
    gClock = std::move(replacement);
}

}  // namespace kvo::rtl
