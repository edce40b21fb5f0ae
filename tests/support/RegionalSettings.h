// The system's announcement of changed regional settings, sent as the
// system sends it when an operator changes them.
#pragma once

namespace platform::testing {

enum class Announcement {
    Taken,            // every top-level window has taken it
    TimedOut,         // a window did not take it within a few seconds
    NotOnThisSystem,  // POSIX announces no such change
};

// Sends the announcement to every top-level window and waits until each
// has taken it. Call it from a thread other than the one that handles it.
Announcement AnnounceRegionalSettingsChange();

}  // namespace platform::testing
