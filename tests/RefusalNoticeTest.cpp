// A flood of refused senders gives at most one line a second, and none of
// the refusals goes uncounted.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "reception/RefusalNotice.h"

namespace {

using namespace std::chrono_literals;

TEST(RefusalNoticeTest, OneLineASecondWithTheCountOfTheOthers) {
    RefusalNotice notice("Accept");
    const RefusalNotice::Clock::time_point start{};  // any moment will do
    EXPECT_EQ(notice.Refused("127.0.0.2", 40001, start + 5s), "  >>Accept.Refused:127.0.0.2:40001");
    EXPECT_EQ(notice.Refused("127.0.0.2", 40002, start + 5s + 10ms), "");
    EXPECT_EQ(notice.Refused("[::1]", 40003, start + 5s + 999ms), "");
    EXPECT_EQ(notice.LeftOut(start + 5s + 999ms), "");  // the second is not over
    EXPECT_EQ(notice.Refused("[::1]", 40004, start + 6s),
              "  >>Accept.Refused:[::1]:40004, 2 weitere nicht gemeldet");
    EXPECT_EQ(notice.Refused("127.0.0.2", 40005, start + 6s + 500ms), "");
    // no further refusal comes: the timer tells the count alone
    EXPECT_EQ(notice.LeftOut(start + 6s + 800ms), "");
    EXPECT_EQ(notice.LeftOut(start + 7s), "  >>Accept.Refused:1 weitere nicht gemeldet");
    EXPECT_EQ(notice.LeftOut(start + 9s), "");  // told once
    EXPECT_EQ(notice.Refused("127.0.0.2", 40006, start + 7s + 200ms), "");
    EXPECT_EQ(notice.Refused("127.0.0.2", 40007, start + 8s), "  >>Accept.Refused:127.0.0.2:40007, 1 weitere nicht gemeldet");
    EXPECT_EQ(notice.Refused("127.0.0.2", 40008, start + 60s), "  >>Accept.Refused:127.0.0.2:40008");
}

}  // namespace
