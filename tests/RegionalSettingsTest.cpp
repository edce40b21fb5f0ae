#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <string>
#include <thread>

#include "platform/MainThread.h"
#include "program/DateTimeText.h"
#include "tests/support/RegionalSettings.h"

namespace {

using platform::testing::Announcement;

// The system announces changed regional settings; the main thread, waiting
// for its pending events, takes the announcement and reads the formats
// again. This test's thread plays the main thread.
TEST(RegionalSettingsTest, AnAnnouncedChangeIsReadAgainOnTheMainThread) {
    platform::LocalDateTime moment;
    moment.year = 2026;
    moment.month = 1;
    moment.day = 5;
    moment.weekday = 1;
    LoadRegionalSettings();
    const std::string regional = DateText(moment);
    WatchRegionalSettings();
    // Formats that no regional settings have: only a re-read brings the
    // settings' own back.
    SetFormatsForTesting("[%Y]", "%H");
    ASSERT_NE(DateText(moment), regional);

    Announcement announcement = Announcement::TimedOut;
    std::atomic<bool> done{false};
    const std::function<void()> end = [&done] { done = true; };
    std::thread announcer([&] {
        announcement = platform::testing::AnnounceRegionalSettingsChange();
        platform::PostToMainThread(end);
    });
    // The announcer waits at most a few seconds for the announcement to be
    // taken, far less than one wait here: the wait must end when it arrives.
    // Then the announcer hands over its end, so this loop ends.
    while (!done) {
        platform::WaitForPendingEvents(std::chrono::seconds(10));
        platform::ProcessPendingEvents();
    }
    announcer.join();
    const std::string after = DateText(moment);
    SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
    if (announcement == Announcement::NotOnThisSystem) {
        GTEST_SKIP() << "POSIX announces no change of the regional settings; the formats stay as read at start-up";
    }
    EXPECT_EQ(announcement, Announcement::Taken);
    EXPECT_EQ(after, regional);
}

}  // namespace
