#include "platform/MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <list>
#include <vector>

namespace platform {
namespace {

struct HandOver {
    const std::function<void()>* work;
    std::exception_ptr failure;
    bool done = false;
};

struct Timer {
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point due;
    std::function<void()> tick;
};

// Guards the queue of hand-overs, their `done` flags and the timers.
std::mutex eventsLock;
std::condition_variable workArrived;  // the main thread waits on it
std::condition_variable workDone;     // the handing threads wait on it
std::deque<HandOver*> pending;
std::list<Timer> timers;

// Runs the timers that are due; called on the main thread without the lock held.
void RunDueTimers() {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::function<void()>*> due;
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        for (Timer& timer : timers) {
            if (now >= timer.due) {
                timer.due = now + timer.interval;
                due.push_back(&timer.tick);
            }
        }
    }
    // Timers are never removed and a list keeps its elements in place, so
    // the pointers stay valid outside the lock.
    for (auto* tick : due) (*tick)();
}

}  // namespace

void RunOnMainThread(const std::function<void()>& work) {
    HandOver handOver{&work, nullptr, false};
    std::unique_lock<std::mutex> guard(eventsLock);
    pending.push_back(&handOver);
    workArrived.notify_one();
    workDone.wait(guard, [&handOver] { return handOver.done; });
    if (handOver.failure) std::rethrow_exception(handOver.failure);
}

void ProcessPendingEvents() {
    for (;;) {
        HandOver* next = nullptr;
        {
            std::lock_guard<std::mutex> guard(eventsLock);
            if (pending.empty()) break;
            next = pending.front();
            pending.pop_front();
        }
        try {
            (*next->work)();
        } catch (...) {
            next->failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(eventsLock);
            next->done = true;
        }
        workDone.notify_all();
    }
    RunDueTimers();
}

void WaitForPendingEvents(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(eventsLock);
    workArrived.wait_for(guard, limit, [] { return !pending.empty(); });
}

void StartTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    std::lock_guard<std::mutex> guard(eventsLock);
    timers.push_back({interval, std::chrono::steady_clock::now() + interval, std::move(tick)});
}

}  // namespace platform
