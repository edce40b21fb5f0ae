// ControlEvents.h on Windows: the console's control handler.
#include "platform/ControlEvents.h"

#include <atomic>

#include <windows.h>

namespace platform {
namespace {

std::atomic<ControlEventHandler> registered{nullptr};

// The console runs this on a thread of its own for every kind of event:
// Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown. The handler
// ends the process, so control never comes back to the console's list.
BOOL WINAPI OnControlEvent(DWORD) {
    if (ControlEventHandler handler = registered.load()) handler();
    return TRUE;
}

}  // namespace

void RegisterControlEventHandler(ControlEventHandler handler) {
    registered.store(handler);
    // A parent that started us with Ctrl+C switched off (a new process
    // group, or its own SetConsoleCtrlHandler(NULL, TRUE), which children
    // inherit) meant it: Ctrl+C stays off, as an ignored SIGINT stays
    // ignored on POSIX. Ctrl+Break, closing the console, logoff and
    // shutdown still reach the handler.
    ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

// Windows has no signal for a closed pipe: the write itself fails.
void MakeFailedWritesErrors() {}

}  // namespace platform
