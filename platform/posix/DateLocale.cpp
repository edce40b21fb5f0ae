/*
 * Takes the date locale's name from the environment, then test-loads it to tell whether that name
 * or C is in force.
 */
#include "platform/DateLocale.h"

#include <cstdlib>
#include <locale.h>

namespace platform {

DateLocale QueryDateLocale() {
    DateLocale result;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset: with LC_ALL empty, LC_TIME is asked next.
        if (value != nullptr && value[0] != '\0') {
            result.asked = value;
            result.askedBy = variable;
            break;
        }
    }
    // The same lookup that the clock's formats came from.
    locale_t regional = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    const bool found = regional != static_cast<locale_t>(0);
    if (found) ::freelocale(regional);
    result.askedMissing = !found && !result.asked.empty();
    // C stands both for a failed load and for no name asked.
    result.inForce = found && !result.asked.empty() ? result.asked : std::string(1, 'C');
    return result;
}

}  // namespace platform
