#include "platform/DateLocale.h"

#include <windows.h>

namespace platform {

DateLocale QueryDateLocale() {
    DateLocale result;
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    int length = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    // Locale names are ASCII ("de-DE", "en-US"); the length counts the NUL.
    std::string narrow;
    for (int at = 0; at + 1 < length; ++at) narrow.push_back(static_cast<char>(name[at]));
    result.inForce = narrow.empty() ? std::string(1, 'C') : narrow;
    return result;
}

}  // namespace platform
