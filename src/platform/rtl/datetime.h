// Dates and times as Delphi's TDateTime (days since 30/12/1899, the fraction is the time of
// day), formatted and parsed with one fixed pt-BR settings object, and an injectable clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvo::rtl {

using TDateTime = double;

// The fixed regional settings: date "/", time ":", decimal ",", thousands ".", short date
// "dd/mm/yyyy", long time "hh:nn:ss", short time "hh:nn", long date
// "dddd, d de mmmm de yyyy", Portuguese month and day names.
struct FormatSettings {
    char DateSeparator = '/';
    char TimeSeparator = ':';
    char DecimalSeparator = ',';
    char ThousandSeparator = '.';
    std::string ShortDateFormat = "dd/mm/yyyy";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongDateFormat = "dddd, d' de 'mmmm' de 'yyyy";
};
const FormatSettings& PtBrFormatSettings();

struct DateParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Raise EConvertError on an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
bool TryEncodeDateTime(const DateParts& p, TDateTime& out);
DateParts DecodeDateTime(TDateTime dt);
int DayOfWeek(TDateTime dt);  // 1 = Sunday .. 7 = Saturday (Delphi DayOfWeek)
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
TDateTime IncDay(TDateTime dt, int days);
TDateTime IncMonth(TDateTime dt, int months);
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// Delphi FormatDateTime tokens: d dd ddd dddd, m mm mmm mmmm (minutes right after h/hh),
// yy yyyy, h hh, n nn, s ss, z zzz, am/pm, ampm, "/" and ":" (the settings' separators),
// 'quoted' and "quoted" literals, c (short date + long time), t/tt, ddddd. Letters are
// case-insensitive as in Delphi.
std::string FormatDateTime(std::string_view pattern, TDateTime dt,
                           const FormatSettings& fs = PtBrFormatSettings());

// pt-BR "dd/mm/yyyy[ hh:nn[:ss[.zzz]]]" (also "-" as date separator); EConvertError
// "'%s' is not a valid date and time" / "'%s' is not a valid date" on failure.
TDateTime StrToDateTime(std::string_view s, const FormatSettings& fs = PtBrFormatSettings());
TDateTime StrToDate(std::string_view s, const FormatSettings& fs = PtBrFormatSettings());
bool TryStrToDateTime(std::string_view s, TDateTime& out,
                      const FormatSettings& fs = PtBrFormatSettings());
// ISO 8601 "yyyy-mm-dd[Thh:nn[:ss[.fff]]][Z|±hh:mm]"; the offset is returned separately in
// minutes (nullopt when absent) and the date-time is the local value as written.
bool TryISO8601ToDate(std::string_view s, TDateTime& out, std::optional<int>* offsetMinutes = nullptr);
// "yyyy-mm-ddThh:nn:ss" (no offset).
std::string DateToISO8601(TDateTime dt);

// Conversions with std::chrono and Unix time (seconds, UTC, no zone applied).
TDateTime UnixToDateTime(long long seconds);
long long DateTimeToUnix(TDateTime dt);

// ---- clock --------------------------------------------------------------------------
// Local date and time now, with milliseconds. Tests replace the clock; nullptr restores it.
TDateTime Now();
TDateTime Date();
using ClockFunction = std::function<TDateTime()>;
void SetClockForTesting(ClockFunction clock);

}  // namespace kvo::rtl
