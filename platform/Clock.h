// The local clock and the regional date and time formats.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct LocalDateTime {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;
    int second = 0;
    int weekday = 0; // 0 = Sunday
    // The day of the year (0 to 365) and the local time zone at that
    // moment: its offset east of UTC and its abbreviation. Only POSIX
    // formats can show them (%j, %z, %Z); Windows leaves them at 0 and empty.
    int dayOfYear = 0;
    int utcOffsetSeconds = 0;
    char zone[16] = {};

    bool operator==(const LocalDateTime&) const = default;
};

// The current local date and time, from one reading of the clock.
LocalDateTime Now();

// Reads the regional settings' short date and long time formats (on POSIX
// the LC_TIME locale of the environment). Called at start-up; until then the
// C locale's formats are used. Stamps taken meanwhile on other threads use
// the formats before or after, never a mix.
void LoadRegionalSettings();

// From now on reads the regional settings again whenever the system
// announces that they have changed. The main thread calls this once; the
// announcement is handled among its pending events (ProcessPendingEvents).
// POSIX announces no such change: there the formats stay as read at
// start-up.
void WatchRegionalSettings();

// The date text in the short date format and the time text in the long
// time format.
std::string DateText(const LocalDateTime& moment);
std::string TimeText(const LocalDateTime& moment);

// Appends both texts to `out` without allocating where capacity allows.
void AppendDateText(std::string& out, const LocalDateTime& moment);
void AppendTimeText(std::string& out, const LocalDateTime& moment);

// The date text as a file name takes it: day and month always with two
// digits. A format that leaves out their leading zeros ("%-d.%-m.%Y",
// "d.M.yyyy") would give 11 January and 1 November the same digits once the
// points are gone ("1112026"), and two days one file. Formats that keep the
// zeros give the date text itself.
void AppendFileNameDateText(std::string& out, const LocalDateTime& moment);

// Tests steer the clock through this; an empty function restores the real one.
void SetClockForTesting(std::function<LocalDateTime()> clock);
// Tests set formats directly, in strftime's words, written with the C
// locale's names ("%d.%m.%Y", "%-d.%-m.%Y", "%I:%M:%S %p"; on Windows the
// directives d, m, Y, y, H, I, M, S and p, with or without the flag "-").
void SetFormatsForTesting(const std::string& dateFormat, const std::string& timeFormat);

}  // namespace platform
