// The line a received message becomes:
//   "<<" address ":" port [" " date " " time] ">> |" text
// The text is copied byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "program/DateTimeText.h"

// The line's start, "<<" address ":" port: the same for every line of one
// peer, so a run of its lines makes it once.
void AppendPeerHead(std::string& out, std::string_view peerAddress, std::int32_t peerPort);
// The line from its peer's head; with `stamp`, the date and time of that
// one moment.
void AppendMessageLine(std::string& out, std::string_view peerHead, std::string_view text,
                       const platform::LocalDateTime* stamp);
