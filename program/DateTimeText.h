// The date and time texts of the stamps, the banner and the protocol file's
// name: the clock (a test's, or the system's) and the regional formats
// currently in force.
#pragma once

#include <functional>
#include <string>

#include "platform/Clock.h"


// The current local date and time, from one reading of the clock.
platform::LocalDateTime Now();

// Reads the regional settings' formats. Called at start-up; until then the
// C locale's formats are used. Stamps taken meanwhile on other threads use
// the formats before or after, never a mix.
void LoadRegionalSettings();

// From now on reads the regional settings again whenever the system
// announces that they have changed (see platform::OnRegionalSettingsChange).
void WatchRegionalSettings();

// The date text in the short date format and the time text in the long
// time format.
std::string DateText(const platform::LocalDateTime& moment);
std::string TimeText(const platform::LocalDateTime& moment);

// Appends both texts to `out` without allocating where capacity allows.
void AppendDateText(std::string& out, const platform::LocalDateTime& moment);
void AppendTimeText(std::string& out, const platform::LocalDateTime& moment);

// The date text as a file name takes it: day and month always with two
// digits. A format that leaves out their leading zeros ("%-d.%-m.%Y",
// "d.M.yyyy") would give 11 January and 1 November the same digits once the
// points are gone ("1112026"), and two days one file. Formats that keep the
// zeros give the date text itself.
void AppendFileNameDateText(std::string& out, const platform::LocalDateTime& moment);

// Tests steer the clock through this; an empty function restores the real one.
void SetClockForTesting(std::function<platform::LocalDateTime()> clock);
// Tests set formats directly, in strftime's words (see
// platform::StrftimeFormats).
void SetFormatsForTesting(const std::string& dateFormat, const std::string& timeFormat);

