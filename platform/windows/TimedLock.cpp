#include "platform/TimedLock.h"

#include <thread>

namespace platform {

// Tried in short steps rather than with the runtime's timed wait, the less
// travelled path of its mutex; the lock is nearly always free at the first
// try, and these waits are short or on the way out.
bool LockWithin(std::unique_lock<std::timed_mutex>& lock, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace platform
