#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace {

platform::LocalDateTime At(int year, int month, int day, int hour, int minute, int second, int weekday) {
    platform::LocalDateTime moment;
    moment.year = year;
    moment.month = month;
    moment.day = day;
    moment.hour = hour;
    moment.minute = minute;
    moment.second = second;
    moment.weekday = weekday;
    return moment;
}

// Restores the formats the other tests expect.
class ClockFormatTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S"); }
};

// The flags and widths that locales' formats use, on both platforms (the
// POSIX build compares every locale's format with the C library as well).
TEST_F(ClockFormatTest, FlagsAndWidthsAsTheCLibraryReadsThem) {
    const platform::LocalDateTime morning = At(2026, 1, 5, 0, 7, 9, 1);  // Monday, midnight
    const platform::LocalDateTime noon = At(2026, 12, 15, 12, 0, 0, 2);  // Tuesday
    struct Case {
        const char* format;
        platform::LocalDateTime moment;
        const char* expected;
    };
    const Case cases[] = {
        {"%-d.%-m.%Y", morning, "5.1.2026"},  // Czech: the name of a "*" protocol file changes daily
        {"%-d.%-m.%Y", noon, "15.12.2026"},
        {"%d.%m.%Y", morning, "05.01.2026"},
        {"%e|%_m|%_5d|%-5d|%05e", morning, " 5| 1|    5|    5|00005"},
        {"%-H:%_M:%0k|%k|%l|%-l", morning, "0: 7:00| 0|12|12"},
        {"%I %p|%l %P|%r", noon, "12 PM|12 pm|12:00:00 PM"},
        {"%^a %A %#b %^B|%10a|%-10A", morning, "MON Monday JAN JANUARY|       Mon|    Monday"},
        {"%y|%C|%j|%u|%w|%F|%D|%T|%R", morning, "26|20|001|1|1|2026-01-05|01/05/26|00:07:09|00:07"},
        {"%Od.%Om.%Ey %OH|%EY", morning, "05.01.26 00|2026"},
        {"%x %X|%12x|%^c", noon, "12/15/26 12:00:00|    12/15/26|TUE DEC 15 12:00:00 2026"},
        {"%%|%n|%t|%Q|%-|%", morning, "%|\n|\t|%Q|%-|%"},
    };
    for (const Case& test : cases) {
        platform::SetFormatsForTesting(test.format, "%H");
        EXPECT_EQ(platform::DateText(test.moment), test.expected) << test.format;
    }
}

// Stamps are taken on the listener threads while the main thread installs
// re-read formats: each stamp shows the old formats or the new ones.
TEST_F(ClockFormatTest, SwappingFormatsWhileAnotherThreadStamps) {
    const platform::LocalDateTime moment = At(2026, 1, 5, 17, 7, 9, 1);
    platform::SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
    std::atomic<bool> swapping{true};
    std::atomic<int> stamps{0};
    std::vector<std::string> unexpected;
    std::thread stamper([&] {
        std::string line;
        line.reserve(64);
        while (swapping.load() || stamps.load() < 1000) {
            line.clear();
            platform::AppendDateText(line, moment);
            line += ' ';
            platform::AppendTimeText(line, moment);
            // The date and the time are two stamps: each alone is whole.
            bool dateWhole = line.rfind("05.01.2026 ", 0) == 0 || line.rfind("5/1/26 ", 0) == 0;
            std::string time = line.substr(line.find(' ') + 1);
            bool timeWhole = time == "17:07:09" || time == "05:07:09 PM";
            if ((!dateWhole || !timeWhole) && unexpected.size() < 10) unexpected.push_back(line);
            stamps.fetch_add(1);
        }
    });
    for (int swap = 0; swap < 2000; ++swap) {
        if (swap % 2 == 0) {
            platform::SetFormatsForTesting("%-d/%-m/%y", "%I:%M:%S %p");
        } else {
            platform::SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
        }
    }
    swapping.store(false);
    stamper.join();
    EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
    EXPECT_GE(stamps.load(), 1000);
}

}  // namespace
