// The local clock and the regional date and time formats as each system
// has them. Which formats are current, the texts of the latest second and
// the clock of a test are program/DateTimeText.h's.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>

namespace platform {

struct LocalDateTime {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;
    int second = 0;
    int weekday = 0; // 0 = Sunday
    // Only POSIX formats show these (%j, %z, %Z); Windows leaves them empty.
    int dayOfYear = 0;
    int utcOffsetSeconds = 0;
    char zone[16] = {};

    // Byte for byte: the zone's characters in one comparison, not one by one.
    bool operator==(const LocalDateTime& other) const { return std::memcmp(this, &other, sizeof other) == 0; }
};
static_assert(std::has_unique_object_representations_v<LocalDateTime>, "no padding: equal fields, equal bytes");

// From one reading of the clock. Any thread.
LocalDateTime ReadClock();

// In the words of the system's formatter (strftime_l formats on POSIX,
// date and time pictures on Windows).
struct RegionalFormats {
    std::string date;
    std::string time;
    // Day and month at two digits (see AppendFileNameDateText).
    std::string fileNameDate;
    // The system's locale the formats are written in; alive while we run.
    const void* platformLocale = nullptr;
};

enum class Text { Date, Time, FileNameDate };

// The regional settings' short date and long time formats (on POSIX the
// environment's LC_TIME), the C locale's when there are none. Any thread.
RegionalFormats ReadRegionalFormats();

// Formats given in strftime's words, written with the C locale's names
// ("%d.%m.%Y", "%-d.%-m.%Y", "%I:%M:%S %p"; on Windows the directives d, m,
// Y, y, H, I, M, S and p, with or without the flag "-").
RegionalFormats StrftimeFormats(const std::string& dateFormat, const std::string& timeFormat);

// Any thread.
void AppendText(std::string& out, const RegionalFormats& formats, Text which, const LocalDateTime& moment);

// Calls `changed` whenever the system announces changed regional settings
// (POSIX never does). The main thread calls this once; `changed` runs among
// its pending events (ProcessPendingEvents).
void OnRegionalSettingsChange(void (*changed)());

}  // namespace platform
