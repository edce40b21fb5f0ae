// The date and time texts of the stamps, the banner and the protocol file's
// name: the clock (a test's, or the system's) and the regional formats
// currently in force.
#pragma once

#include <functional>
#include <string>

#include "platform/Clock.h"

// The current local date and time, from one reading of the clock.
platform::LocalDateTime Now();

// Reads the regional settings' formats; until then the C locale's apply.
// Stamps taken meanwhile on other threads use the formats before or after,
// never a mix.
void LoadRegionalSettings();

// From now on reads them again whenever the system announces a change.
void WatchRegionalSettings();

// The date text in the short date format and the time text in the long
// time format.
std::string DateText(const platform::LocalDateTime& moment);
std::string TimeText(const platform::LocalDateTime& moment);

// Appends both texts to `out` without allocating where capacity allows.
void AppendDateText(std::string& out, const platform::LocalDateTime& moment);
void AppendTimeText(std::string& out, const platform::LocalDateTime& moment);

// The date text with day and month always of two digits: without their
// leading zeros ("%-d.%-m.%Y") 11 January and 1 November would have the
// same digits once the points are gone ("1112026"), and two days one file.
void AppendFileNameDateText(std::string& out, const platform::LocalDateTime& moment);

// Which formats are in force: while it stays the same, one moment has the
// same texts.
const void* FormatsInForce();

// Tests steer the clock through this; an empty function restores the real one.
void SetClockForTesting(std::function<platform::LocalDateTime()> clock);
// Tests set formats directly, in strftime's words.
void SetFormatsForTesting(const std::string& dateFormat, const std::string& timeFormat);
