// Waiting for a lock with a bound, for the waits that must end (the stop's,
// and a writer's short wait for the console).
#pragma once

#include <chrono>
#include <mutex>

namespace platform {

// Takes `lock`'s mutex if it comes within `bound`; false when it did not.
bool LockWithin(std::unique_lock<std::timed_mutex>& lock, std::chrono::milliseconds bound);

}  // namespace platform
