#include "platform/DateLocale.h"

#include <cstdlib>
#include <locale.h>

namespace platform {

DateLocale QueryDateLocale() {
    DateLocale result;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            result.asked = value;
            result.askedBy = variable;
            break;
        }
    }
    // The same lookup that the clock's formats came from.
    locale_t regional = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (regional == static_cast<locale_t>(0)) {
        result.askedMissing = !result.asked.empty();
        result.inForce = "C";
        return result;
    }
    ::freelocale(regional);
    result.inForce = result.asked.empty() ? "C" : result.asked;
    return result;
}

}  // namespace platform
