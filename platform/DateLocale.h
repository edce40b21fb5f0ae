// Which locale the date texts are written in, and which one the
// environment asked for: what an operator needs to know when the date
// makes a file name unusable.
#pragma once

#include <string>

namespace platform {

struct DateLocale {
    // "C" when none was asked for or the one asked for is missing; on
    // Windows the user's locale.
    std::string inForce;
    // The variable that named it: LC_ALL before LC_TIME before LANG, as the
    // C library reads them. Both empty where nothing was asked, and always
    // on Windows, whose regional settings need no name.
    std::string asked;
    std::string askedBy;
    // So the C locale's format applies.
    bool askedMissing = false;
};

DateLocale QueryDateLocale();

}  // namespace platform
