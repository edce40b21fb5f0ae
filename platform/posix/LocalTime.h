// Inside the platform layer (POSIX): the local time of a clock reading.
#pragma once

#include <ctime>

#include "platform/Clock.h"

namespace platform::posix {

// With the local time of the calling thread's previous reading where it
// still holds.
LocalDateTime LocalTimeAt(std::time_t seconds);

}  // namespace platform::posix
