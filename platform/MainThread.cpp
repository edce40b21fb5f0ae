#include "platform/MainThread.h"

#include <algorithm>
#include <deque>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/MainThreadWait.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
    std::function<void()> tick;
};

// Guards pending, mainThreadBlocked and the timers.
std::mutex eventsLock;
std::deque<const std::function<void()>*> pending;
// Only a blocked main thread needs waking, and only once: a busy one finds
// the work itself.
bool mainThreadBlocked = false;
std::list<Timer> timers;

// Without the lock held.
void RunDueTimers() {
    auto now = Clock::now();
    std::vector<std::function<void()>*> due;
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        for (Timer& timer : timers) {
            if (now < timer.due) continue;
            timer.due = now + timer.interval;
            due.push_back(&timer.tick);
        }
    }
    // Timers are never removed and a list keeps its elements in place, so
    // the pointers stay valid outside the lock.
    for (auto* tick : due) (*tick)();
}

}  // namespace

void PostToMainThread(const std::function<void()>& work) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        pending.push_back(&work);
        // One wake-up per wait: the hand-overs behind it find the thread awake.
        wake = std::exchange(mainThreadBlocked, false);
    }
    // With the lock let go, so the woken thread does not wait for it first.
    if (wake) main_thread_wait::Wake();
}

void ProcessPendingEvents() {
    main_thread_wait::HandleSystemMessages();
    for (;;) {
        const std::function<void()>* next;
        {
            std::lock_guard<std::mutex> guard(eventsLock);
            if (pending.empty()) break;
            next = pending.front();
            pending.pop_front();
        }
        try {
            (*next)();
        } catch (...) {
            // Posted work that fails ends there.
        }
    }
    RunDueTimers();
}

void WaitForPendingEvents(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(eventsLock);
    auto until = Clock::now() + limit;
    for (const Timer& timer : timers) until = std::min(until, timer.due);
    mainThreadBlocked = true;
    while (pending.empty() && Clock::now() < until) {
        if (main_thread_wait::Wait(guard, until)) break;  // a system message: ProcessPendingEvents takes it
    }
    mainThreadBlocked = false;
}

void StartTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    std::lock_guard<std::mutex> guard(eventsLock);
    timers.push_back({interval, Clock::now() + interval, std::move(tick)});
}

}  // namespace platform
