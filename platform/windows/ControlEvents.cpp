// ControlEvents.h on Windows: the console's control handler.
#include "platform/ControlEvents.h"

#include <atomic>

#include <windows.h>

namespace platform {
namespace {

std::atomic<ControlEventHandler> registered{nullptr};

// On a thread of the console's own for every event. The handler ends the
// process, so control never comes back to the console's list.
BOOL WINAPI OnControlEvent(DWORD) {
    if (ControlEventHandler handler = registered.load()) handler();
    return TRUE;
}

}  // namespace

void RegisterControlEventHandler(ControlEventHandler handler) {
    registered.store(handler);
    // A parent that started us with Ctrl+C switched off (a new process
    // group, or SetConsoleCtrlHandler(NULL, TRUE), which children inherit)
    // meant it: Ctrl+C stays off, as an ignored SIGINT on POSIX.
    ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

// Windows has no signal for a closed pipe: the write itself fails.
void MakeFailedWritesErrors() {}

}  // namespace platform
