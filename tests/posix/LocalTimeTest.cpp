// The local time of a clock reading, which each thread derives from its
// previous reading where that still holds, against the C library's
// localtime_r for every second around midnight and the changes of summer
// time, read forwards, backwards and in jumps.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/LocalTime.h"

namespace {

using namespace std::chrono;

struct ZoneCase {
    const char* name;
    const char* zone;
    sys_seconds around;  // the change, in UTC
};
void PrintTo(const ZoneCase& value, std::ostream* out) { *out << value.name; }

std::string Shown(const platform::LocalDateTime& moment) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wd%d yd%d %+d %s", moment.year, moment.month,
                  moment.day, moment.hour, moment.minute, moment.second, moment.weekday, moment.dayOfYear,
                  moment.utcOffsetSeconds, moment.zone);
    return text;
}

std::string LibraryShown(std::time_t seconds) {
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wd%d yd%d %+ld %s", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, parts.tm_wday,
                  parts.tm_yday, parts.tm_gmtoff, parts.tm_zone);
    return text;
}

class LocalTimeTest : public ::testing::TestWithParam<ZoneCase> {
protected:
    void SetUp() override {
        const char* before = std::getenv("TZ");
        hadZone_ = before != nullptr;
        if (hadZone_) zoneBefore_ = before;
        ::setenv("TZ", GetParam().zone, 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadZone_) {
            ::setenv("TZ", zoneBefore_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool hadZone_ = false;
    std::string zoneBefore_;
};

TEST_P(LocalTimeTest, EverySecondAsTheCLibraryHasIt) {
    const std::time_t change = system_clock::to_time_t(GetParam().around);
    std::vector<std::time_t> readings;
    for (std::time_t at = change - 130; at <= change + 130; ++at) readings.push_back(at);
    for (std::time_t at = change + 130; at >= change - 130; --at) readings.push_back(at);
    for (std::time_t jump : {0, 3600, -1, 1, -3599, 59, 61, -86400, 86399, 7, -60, 60}) readings.push_back(change + jump);
    std::vector<std::string> wrong;
    // A thread of its own: nothing kept from readings in another zone.
    std::thread reader([&] {
        for (std::time_t at : readings) {
            std::string derived = Shown(platform::posix::LocalTimeAt(at));
            std::string expected = LibraryShown(at);
            if (derived != expected && wrong.size() < 5) wrong.push_back(derived + " instead of " + expected);
        }
    });
    reader.join();
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

constexpr sys_seconds At(year_month_day day, int hour, int minute = 0) {
    return sys_days{day} + hours{hour} + minutes{minute};
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalTimeTest,
    ::testing::Values(
        ZoneCase{"BerlinSummerTimeBegins", "Europe/Berlin", At(2026y / March / 29, 1)},
        ZoneCase{"BerlinSummerTimeEnds", "Europe/Berlin", At(2026y / October / 25, 1)},
        ZoneCase{"BerlinNewYear", "Europe/Berlin", At(2026y / December / 31, 23)},
        ZoneCase{"NewYorkSummerTimeBegins", "America/New_York", At(2026y / March / 8, 7)},
        // Half an hour of summer time, and an offset of half an hour.
        ZoneCase{"LordHoweSummerTimeEnds", "Australia/Lord_Howe", At(2026y / April / 4, 15)},
        ZoneCase{"StJohnsMidnight", "America/St_Johns", At(2026y / June / 15, 2, 30)},
        ZoneCase{"UtcLeapDay", "UTC", At(2028y / February / 29, 0)},
        // An offset with seconds (-0:44:30, until 1972): midnight falls
        // inside a minute of the clock.
        ZoneCase{"MonroviaMidnight", "Africa/Monrovia", At(1970y / June / 1, 0, 44) + seconds{30}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
