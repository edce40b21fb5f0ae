// Waiting for a lock with a bound, for the wait that must end: the stop's
// for the protocol file.
#pragma once

#include <chrono>
#include <mutex>

namespace platform {

// Takes `lock`'s mutex if it comes within `bound`; false when it did not.
bool LockWithin(std::unique_lock<std::timed_mutex>& lock, std::chrono::milliseconds bound);

}  // namespace platform
