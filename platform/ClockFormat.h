// Inside the platform layer: the date and time formats broken into pieces,
// shared by the POSIX and the Windows clock. Each platform reads its
// regional settings into these pieces; the stamping of lines is common.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace platform::clock_format {

// What the directives of a strftime format take from a locale. The defaults
// are the C locale's.
struct TimeNames {
    std::array<std::string, 7> weekdays{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    std::array<std::string, 7> abbreviatedWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // As a date writes them (%B, %b) and as they stand alone (%OB, %Ob);
    // some languages decline a month's name inside a date.
    std::array<std::string, 12> months{"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
    std::array<std::string, 12> abbreviatedMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> standaloneMonths = months;
    std::array<std::string, 12> abbreviatedStandaloneMonths = abbreviatedMonths;
    std::string am = "AM";
    std::string pm = "PM";
    std::string dateTimeFormat = "%a %b %e %H:%M:%S %Y";  // %c
    std::string dateFormat = "%m/%d/%y";                  // %x
    std::string timeFormat = "%H:%M:%S";                  // %X
    std::string twelveHourFormat = "%I:%M:%S %p";         // %r
    // Directives with the E modifier use the locale's eras, with the O
    // modifier its own digits, where the locale has them; the platform
    // formats those (AppendPlatformPiece).
    bool hasEras = false;
    bool hasAlternativeDigits = false;
};

// One directive or a stretch of literal text, parsed once, so that every
// message line is stamped without a call into the system.
struct FormatPiece {
    enum Kind : unsigned char {
        Literal,  // `text`, padded to `width`
        // Numbers
        Day, DaySpacePadded, Month, Year, YearOfCentury, Century, Hour24, Hour24SpacePadded, Hour12,
        Hour12SpacePadded, Minute, Second, DayOfYear, WeekdayFromMonday, WeekdayFromSunday, WeekFromSunday,
        WeekFromMonday, IsoWeek, IsoYear, IsoYearOfCentury,
        // Texts
        WeekdayName, AbbreviatedWeekdayName, MonthName, AbbreviatedMonthName, StandaloneMonthName,
        AbbreviatedStandaloneMonthName, AmPm, AmPmFirstLetter, ZoneName, ZoneOffset,
        // The next `count` pieces, as one text padded to `width` (%c, %x, %T ...)
        Group,
        // `text` handed to the platform as it stands (AppendPlatformPiece)
        PlatformPiece,
    };
    enum Case : unsigned char { KeepCase, UpperCase, LowerCase };

    Kind kind = Literal;
    // The padding flag: 0 for none, '-', '_' or '0'.
    char pad = 0;
    Case letterCase = KeepCase;
    int width = 0;
    int count = 0;  // for a Group
    std::string text;
};

struct RegionalFormats {
    TimeNames names;
    std::vector<FormatPiece> date;
    std::vector<FormatPiece> time;
    // The platform's own handle of the locale the formats come from, for its
    // PlatformPiece pieces; kept alive as long as the process runs.
    const void* platformLocale = nullptr;
};

// Appends literal text, joining it to a plain literal before it.
void AddLiteral(std::vector<FormatPiece>& pieces, const std::string& text);

// Pieces of a strftime format ("%d.%m.%Y", "%-d.%-m.%Y", "%_5OH"), read as
// the GNU C library reads it: flags - _ 0 ^ #, a width, the modifiers E and
// O. A directive the library would not know stays as literal text.
std::vector<FormatPiece> ParseStrftime(const std::string& format, const TimeNames& names = TimeNames{});

// Appends `moment` in the format `pieces` (of `formats`) to `out`; allocates
// only when `out` must grow.
void AppendFormatted(std::string& out, const RegionalFormats& formats, const std::vector<FormatPiece>& pieces,
                     const LocalDateTime& moment);

// The formats of the locale `localeName` (a POSIX locale name, or a Windows
// locale name such as "de-DE"); an empty name reads the user's regional
// settings. Falls back to the C locale's formats when the locale is missing.
RegionalFormats ReadLocaleFormats(const std::string& localeName);

// Makes `loaded` the formats of every later stamp. Stamps taken meanwhile on
// other threads use the formats before or after, never a mix.
void InstallFormats(RegionalFormats loaded);

// The clock a test has set, if any.
bool ReadTestClock(LocalDateTime& moment);

// `moment` as the C library's broken-down time, for its strftime; the
// daylight saving flag left to the library (-1).
std::tm CalendarParts(const LocalDateTime& moment);

// Each platform's own: a PlatformPiece for `moment`.
void AppendPlatformPiece(std::string& out, const RegionalFormats& formats, const FormatPiece& piece,
                         const LocalDateTime& moment);

}  // namespace platform::clock_format
