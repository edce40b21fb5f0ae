// The line a received message becomes:
//   "<<" address ":" port [" " date " " time] ">> |" text
// The text is copied byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "program/DateTimeText.h"

// With `stamp`, the date and time of that one moment.
void AppendMessageLine(std::string& out, std::string_view peerAddress, std::int32_t peerPort,
                       std::string_view text, const platform::LocalDateTime* stamp);
