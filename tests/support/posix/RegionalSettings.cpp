/*
 * Sends nothing and answers at once that this system has no such announcement.
 */
#include "tests/support/RegionalSettings.h"

namespace platform::testing {

Announcement AnnounceRegionalSettingsChange() { return Announcement::NotOnThisSystem; }

}  // namespace platform::testing
