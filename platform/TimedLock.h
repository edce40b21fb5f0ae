// Waiting for a lock with a bound, for the waits that must end (the stop's).
#pragma once

#include <chrono>
#include <mutex>

namespace platform {

// Takes `lock` if it comes within `bound`. The deadline is taken on the
// system clock on purpose: that wait is the one ThreadSanitizer follows,
// while a steady clock's wait goes through a call it does not see, so it
// would take the lock for never held. A clock set back meanwhile only
// lengthens this wait.
template <typename Lock>
bool LockWithin(Lock& lock, std::chrono::milliseconds bound) {
    return lock.try_lock_until(std::chrono::system_clock::now() + bound);
}

}  // namespace platform
