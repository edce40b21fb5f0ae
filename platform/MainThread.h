// The main thread's pending events: work handed over by other threads, timers
// and the system's messages (on Windows, changed regional settings). All run
// only inside ProcessPendingEvents, on the main thread.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Hands `work` to the main thread and goes on at once. `work` must stay
// alive until it has run; hand-overs run in the order they were made.
// Exceptions that leave `work` end there.
void PostToMainThread(const std::function<void()>& work);

// Runs the system's messages, every piece of work handed over and every
// timer that is due, until none is left.
void ProcessPendingEvents();

// Until work is handed over, a timer is due, a system message has arrived
// or `limit` has passed.
void WaitForPendingEvents(std::chrono::milliseconds limit);

// Inside ProcessPendingEvents.
void StartTimer(std::chrono::milliseconds interval, std::function<void()> tick);

}  // namespace platform
