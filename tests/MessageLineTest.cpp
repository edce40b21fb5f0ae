#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "program/DateTimeText.h"
#include "reception/MessageLine.h"

namespace {

// A message's line as a group makes it: its peer's head first.
void AppendMessageLine(std::string& line, std::string_view address, std::int32_t port, std::string_view text,
                       const platform::LocalDateTime* stamp) {
    std::string head;
    AppendPeerHead(head, address, port);
    ::AppendMessageLine(line, head, text, stamp);
}

TEST(MessageLineTest, PutsSenderInFrontOfTheUnchangedText) {
    std::string line;
    AppendMessageLine(line, "10.1.2.3", 1024, "abc", nullptr);
    EXPECT_EQ(line, "<<10.1.2.3:1024>> |abc");

    const std::string raw("\0\x01\r\n\xe4\xff end\n", 11);
    line.clear();
    AppendMessageLine(line, "255.255.255.255", 65535, raw, nullptr);
    EXPECT_EQ(line, "<<255.255.255.255:65535>> |" + raw);
    EXPECT_EQ(line.size(), 2 + 15 + 1 + 5 + 4 + raw.size());

    line.clear();
    AppendMessageLine(line, "127.0.0.1", 0, "", nullptr);
    EXPECT_EQ(line, "<<127.0.0.1:0>> |");
}

TEST(MessageLineTest, StampsWithTheRegionalDateAndTime) {
    SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
    platform::LocalDateTime moment;
    moment.year = 2002;
    moment.month = 12;
    moment.day = 24;
    moment.hour = 7;
    moment.minute = 5;
    moment.second = 9;
    std::string line;
    AppendMessageLine(line, "10.1.2.3", 1024, "abc", &moment);
    EXPECT_EQ(line, "<<10.1.2.3:1024 24.12.2002 07:05:09>> |abc");

    SetFormatsForTesting("%m/%d/%y", "%I:%M:%S %p");
    moment.hour = 17;
    line.clear();
    AppendMessageLine(line, "10.1.2.3", 1024, "abc", &moment);
    EXPECT_EQ(line, "<<10.1.2.3:1024 12/24/02 05:05:09 PM>> |abc");
    SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
}

}  // namespace
