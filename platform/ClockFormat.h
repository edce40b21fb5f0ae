// Inside the platform layer: the formats of the date and time texts, shared
// by the POSIX and the Windows clock. Each platform reads its regional
// settings into formats of its own formatter (strftime_l formats on POSIX,
// date and time pictures on Windows) and writes the texts with it; which
// formats are current, and the clock a test has set, are common.
#pragma once

#include <string>

#include "platform/Clock.h"

namespace platform::clock_format {

struct RegionalFormats {
    std::string date;
    std::string time;
    // The date format with day and month at two digits (see
    // AppendFileNameDateText).
    std::string fileNameDate;
    // The platform's own handle of the locale the formats are written in;
    // kept alive as long as the process runs.
    const void* platformLocale = nullptr;
};

enum class Text { Date, Time, FileNameDate };

// Makes `loaded` the formats of every later text. Texts written meanwhile
// on other threads use the formats before or after, never a mix.
void InstallFormats(RegionalFormats loaded);

// The clock a test has set, if any.
bool ReadTestClock(LocalDateTime& moment);

// Each platform's own:
// the formats of the regional settings (on POSIX the LC_TIME locale of the
// environment), the C locale's when there are none;
RegionalFormats ReadRegionalFormats();
// formats given in strftime's words ("%d.%m.%Y", "%-d.%-m.%Y", "%I:%M:%S
// %p"), written with the C locale's names;
RegionalFormats StrftimeFormats(const std::string& dateFormat, const std::string& timeFormat);
// and the text `which` of `moment` appended to `out`.
void AppendText(std::string& out, const RegionalFormats& formats, Text which, const LocalDateTime& moment);

}  // namespace platform::clock_format
