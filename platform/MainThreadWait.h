// Inside the platform layer: how the main thread sleeps between its pending
// events. Windows delivers the announcement of changed regional settings as
// a window message, which only a thread that waits for messages receives.
#pragma once

#include <chrono>
#include <mutex>

namespace platform::main_thread_wait {

// Called once the events' lock is let go.
void Wake();

// With `guard` released until Wake, a system message or `until`; may also
// return early for no reason. True when a system message has arrived.
bool Wait(std::unique_lock<std::mutex>& guard, std::chrono::steady_clock::time_point until);

void HandleSystemMessages();

}  // namespace platform::main_thread_wait
