#include "tests/support/RegionalSettings.h"

#include <windows.h>

namespace platform::testing {

Announcement AnnounceRegionalSettingsChange() {
    DWORD_PTR result = 0;
    // As the regional settings of the control panel announce a change.
    LRESULT sent = ::SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("intl"),
                                         SMTO_ABORTIFHUNG, 5000, &result);
    return sent != 0 ? Announcement::Taken : Announcement::TimedOut;
}

}  // namespace platform::testing
