// MainThreadWait.h on Windows: a wait that also wakes for the main thread's window messages.
#include "platform/MainThreadWait.h"

#include <windows.h>

namespace platform::main_thread_wait {
namespace {

// Set by Wake, reset by the wait that it ends.
HANDLE WakeEvent() {
    static HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return event;
}

}  // namespace

void Wake() { ::SetEvent(WakeEvent()); }

bool Wait(std::unique_lock<std::mutex>& guard, std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
    if (left < 0) left = 0;
    // Messages sent from other threads are delivered only while the thread
    // asks for messages, and their senders wait for that.
    HANDLE event = WakeEvent();
    guard.unlock();
    DWORD woken = ::MsgWaitForMultipleObjectsEx(1, &event, static_cast<DWORD>(left), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    guard.lock();
    return woken == WAIT_OBJECT_0 + 1;
}

void HandleSystemMessages() {
    MSG message;
    // Messages sent to the thread's windows are handled inside PeekMessage;
    // posted ones are handed on here.
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

}  // namespace platform::main_thread_wait
