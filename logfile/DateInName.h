// Why a protocol file's name that holds the date cannot be opened, when
// the date itself is the reason: a date format with "/" (the C locale's,
// which applies when the locale asked for is not installed) turns the
// date into directories that are never made.
#pragma once

#include <string>
#include <string_view>

#include "platform/DateLocale.h"

// One line for the operator, without its line end: the locale in force,
// the one asked for and missing, and how to get one. Empty when the name
// holds no "*" or the date no path delimiter.
std::string DateInNameCause(std::string_view baseName, std::string_view dateText, const platform::DateLocale& locale);

// The same for `baseName` today, with the machine's locale.
std::string DateInNameCauseNow(std::string_view baseName);
