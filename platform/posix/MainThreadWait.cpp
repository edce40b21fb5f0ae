// MainThreadWait.h on POSIX: a condition variable; no system messages.
#include "platform/MainThreadWait.h"

#include <condition_variable>

namespace platform::main_thread_wait {
namespace {

// Waited on by the main thread with the events' lock.
std::condition_variable woken;

}  // namespace

void Wake() { woken.notify_one(); }

bool Wait(std::unique_lock<std::mutex>& guard, std::chrono::steady_clock::time_point until) {
    woken.wait_until(guard, until);
    return false;
}

// POSIX sends the main thread no messages.
void HandleSystemMessages() {}

}  // namespace platform::main_thread_wait
