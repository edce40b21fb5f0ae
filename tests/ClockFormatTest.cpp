#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logfile/LogFileName.h"
#include "program/DateTimeText.h"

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
    void TearDown() override { SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S"); }
};

// The date in a file name: day and month with two digits where the format
// leaves the zeros out, so that no two days share a name; the date text
// stays as the format writes it.
TEST_F(ClockFormatTest, FileNameDateKeepsEveryDayApart) {
    const platform::LocalDateTime january11 = At(2026, 1, 11, 9, 0, 0, 0);
    const platform::LocalDateTime november1 = At(2026, 11, 1, 9, 0, 0, 0);
    struct Case {
        const char* format;
        platform::LocalDateTime moment;
        const char* dateText;
        const char* fileNameDate;
    };
    const Case cases[] = {
        {"%-d.%-m.%Y", january11, "11.1.2026", "11.01.2026"},  // Czech
        {"%-d.%-m.%Y", november1, "1.11.2026", "01.11.2026"},
        {"%d.%m.%Y", november1, "01.11.2026", "01.11.2026"},  // German
        {"%-m/%-d/%y", january11, "1/11/26", "01/11/26"},
        {"%m/%d/%y", january11, "01/11/26", "01/11/26"},
    };
    for (const Case& test : cases) {
        SetFormatsForTesting(test.format, "%H:%M:%S");
        std::string fileNameDate;
        AppendFileNameDateText(fileNameDate, test.moment);
        EXPECT_EQ(DateText(test.moment), test.dateText) << test.format;
        EXPECT_EQ(fileNameDate, test.fileNameDate) << test.format;
    }

    SetFormatsForTesting("%-d.%-m.%Y", "%H:%M:%S");
    std::string first, second;
    AppendFileNameDateText(first, january11);
    AppendFileNameDateText(second, november1);
    EXPECT_EQ(LogFileNameForDate("s*", first), "s11012026.LOG");
    EXPECT_EQ(LogFileNameForDate("s*", second), "s01112026.LOG");
}

// The time text of a 12-hour clock, and a format with text around the
// directives.
TEST_F(ClockFormatTest, TwelveHourClockAndTextAround) {
    SetFormatsForTesting("[%Y]", "%I:%M:%S %p");
    EXPECT_EQ(TimeText(At(2026, 1, 5, 17, 7, 9, 1)), "05:07:09 PM");
    EXPECT_EQ(TimeText(At(2026, 1, 5, 0, 7, 9, 1)), "12:07:09 AM");
    EXPECT_EQ(DateText(At(2026, 1, 5, 0, 7, 9, 1)), "[2026]");
    // Longer than the texts a thread keeps for the next line: written anew.
    const std::string around(33, '=');
    SetFormatsForTesting(around + "%Y" + around, "%H");
    EXPECT_EQ(DateText(At(2026, 1, 5, 0, 7, 9, 1)), around + "2026" + around);
    EXPECT_EQ(DateText(At(2026, 1, 5, 0, 7, 9, 1)), around + "2026" + around);
}

// Stamps are taken on the listener threads while the main thread installs
// re-read formats: each stamp shows the old formats or the new ones.
TEST_F(ClockFormatTest, SwappingFormatsWhileAnotherThreadStamps) {
    const platform::LocalDateTime moment = At(2026, 1, 5, 17, 7, 9, 1);
    SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
    std::atomic<bool> swapping{true};
    std::atomic<int> stamps{0};
    std::vector<std::string> unexpected;
    std::thread stamper([&] {
        std::string line;
        line.reserve(64);
        while (swapping.load() || stamps.load() < 1000) {
            line.clear();
            AppendDateText(line, moment);
            line += ' ';
            AppendTimeText(line, moment);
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
            SetFormatsForTesting("%-d/%-m/%y", "%I:%M:%S %p");
        } else {
            SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
        }
    }
    swapping.store(false);
    stamper.join();
    EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
    EXPECT_GE(stamps.load(), 1000);
}

}  // namespace
