// Inside the platform layer: the date and time formats broken into pieces,
// shared by the POSIX and the Windows clock. Each platform reads its
// regional settings into these pieces; the stamping of lines is common.
#pragma once

#include <string>
#include <vector>

#include "platform/Clock.h"

namespace platform::clock_format {

// A format broken into pieces once, so that every message line is stamped
// without a call into the system.
struct FormatPiece {
    enum Kind {
        Literal,
        Day, DayNoPad, DaySpacePadded,
        Month, MonthNoPad,
        Year4, Year2, YearNoPad,
        Hour24, Hour24NoPad, Hour12, Hour12NoPad,
        Minute, MinuteNoPad, Second, SecondNoPad,
        AmPm, AmPmFirst,
        NamedDatePart,  // names of days, months, eras: left to the platform
        Strftime,       // a strftime directive without a piece of its own
    };
    Kind kind;
    std::string text;
};

struct RegionalFormats {
    std::vector<FormatPiece> date;
    std::vector<FormatPiece> time;
    std::string am = "AM";
    std::string pm = "PM";
};

// Appends literal text, joining it to a literal before it.
void AddLiteral(std::vector<FormatPiece>& pieces, const std::string& text);

// Pieces of a strftime format ("%d.%m.%Y").
std::vector<FormatPiece> ParseStrftime(const std::string& format);

// Makes `loaded` the formats of every later stamp.
void InstallFormats(RegionalFormats loaded);

// The clock a test has set, if any.
bool ReadTestClock(LocalDateTime& moment);

// Each platform's own: a NamedDatePart piece for `moment`.
void AppendNamedDatePart(std::string& out, const std::string& picture, const LocalDateTime& moment);

}  // namespace platform::clock_format
