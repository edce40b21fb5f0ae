// Inside the platform layer: how the main thread sleeps between its pending
// events, and the system's own messages to it. POSIX has none of those and
// sleeps on a condition variable; Windows delivers the announcement of
// changed regional settings as a window message, which only a thread that
// waits for messages receives.
#pragma once

#include <chrono>
#include <mutex>

namespace platform::main_thread_wait {

// Wakes the main thread from Wait. Called with the events' lock held.
void Wake();

// Waits with `guard` released until Wake, a system message for the main
// thread or `until`, whichever comes first; may also return early for no
// reason. True when a system message has arrived.
bool Wait(std::unique_lock<std::mutex>& guard, std::chrono::steady_clock::time_point until);

// Handles the system's messages that have arrived for the main thread.
void HandleSystemMessages();

}  // namespace platform::main_thread_wait
