// Inside the platform layer (POSIX): the local time of a clock reading, as
// Now() takes it.
#pragma once

#include <ctime>

#include "platform/Clock.h"

namespace platform::posix {

// `seconds` since the epoch as local date and time, with the local time of
// the calling thread's previous reading where it still holds.
LocalDateTime LocalTimeAt(std::time_t seconds);

}  // namespace platform::posix
