#include "platform/DateLocale.h"

#include <windows.h>

namespace platform {

DateLocale QueryDateLocale() {
    DateLocale result;
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    int length = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    // Locale names are ASCII ("de-DE", "en-US").
    for (int at = 0; at + 1 < length; ++at) result.inForce += static_cast<char>(name[at]);
    if (result.inForce.empty()) result.inForce = "C";
    return result;
}

}  // namespace platform
