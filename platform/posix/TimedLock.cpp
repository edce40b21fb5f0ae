#include "platform/TimedLock.h"

namespace platform {

// The deadline is on the system clock on purpose: that wait is the one
// ThreadSanitizer follows, while a steady clock's wait goes through
// pthread_mutex_clocklock, which it does not see, so it would take the lock
// for never held. A clock set back meanwhile only lengthens this wait.
bool LockWithin(std::unique_lock<std::timed_mutex>& lock, std::chrono::milliseconds bound) {
    return lock.try_lock_until(std::chrono::system_clock::now() + bound);
}

}  // namespace platform
