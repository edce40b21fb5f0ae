// Clock.h's OnRegionalSettingsChange on Windows: a hidden window that hears WM_SETTINGCHANGE.
#include "platform/Clock.h"

#include <windows.h>

namespace platform {
namespace {

// Set once, by the main thread, before the window that calls it exists.
void (*onChange)() = nullptr;

// WM_SETTINGCHANGE with the section "intl" goes to every top-level window.
// This one belongs to the main thread, whose wait for pending events takes
// window messages too: the re-read runs there, like every pending event.
LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTINGCHANGE && lParam != 0 &&
        ::lstrcmpiA(reinterpret_cast<const char*>(lParam), "intl") == 0) {
        onChange();
        return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void OnRegionalSettingsChange(void (*changed)()) {
    if (onChange != nullptr) return;
    onChange = changed;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = OnWindowMessage;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "qdsyslog32 regional settings";
    ::RegisterClassA(&windowClass);
    // A message-only window (HWND_MESSAGE) would get no broadcasts: this
    // one is a top-level window that is never shown. Where none can be made
    // (no window station), the formats stay as read at start-up.
    (void)::CreateWindowExA(0, windowClass.lpszClassName, "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                            windowClass.hInstance, nullptr);
}

}  // namespace platform
