// UDP message lines: every datagram one line, its bytes untouched; the
// datagrams that give no line; the stamp of -d; a real syslog client.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/ClientSockets.h"

namespace e2e {
namespace {

using platform::testing::UdpSender;

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + i % 26);
    return bytes;
}

TEST(UdpMessages, EveryDatagramIsOneLineByteForByte) {
    TempDir directory;
    Receiver receiver({"-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    const std::uint16_t from = sender.LocalPort();

    struct Datagram {
        const char* name;
        std::string bytes;
    };
    const Datagram printed[] = {
        {"plain text", "abc"},
        {"NUL, bytes above 127", std::string("a\0b\x80\xff\x01", 6) + "Gr\xc3\xbc\xc3\x9f" "e \xe4\xf6\xfc"},
        {"LF at the end", "text\n"},
        {"CR LF and CR inside", "eins\r\nzwei\rdrei"},
        {"blanks kept", "  padded  "},
        {"largest accepted", Pattern(65467)},
    };
    std::string expected;
    for (const Datagram& datagram : printed) {
        SCOPED_TRACE(datagram.name);
        sender.Send(datagram.bytes);
        expected += MessageLine(from, datagram.bytes);
        ASSERT_TRUE(receiver.WaitForMessageBytes(expected.size()));
        EXPECT_TRUE(SameBytes(receiver.Messages(), expected));
    }

    // These give no line, and the receiver goes on with the next datagram.
    const Datagram dropped[] = {
        {"one byte too long", Pattern(65468)},
        {"largest IPv4 datagram", Pattern(65507)},
        {"empty", ""},
    };
    for (const Datagram& datagram : dropped) sender.Send(datagram.bytes);
    sender.Send("danach");
    expected += MessageLine(from, "danach");
    ASSERT_TRUE(receiver.WaitForMessageBytes(expected.size()));
    EXPECT_TRUE(SameBytes(receiver.Messages(), expected));

    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// The stamp is the date and time of the moment of reception as the regional
// settings write them, on the console and, read anew, in the protocol file:
// German; days and months without leading zeros (Czech); a 12-hour clock
// with its designator (US English).
struct StampCase {
    const char* name;
    std::string_view locale;
    std::string (*stamp)(Clock::time_point second);
};
void PrintTo(const StampCase& value, std::ostream* out) { *out << value.name; }

class StampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampTest, DateAndTimeAsTheSettingsWriteThem) {
    if (UnderWine() && GetParam().locale != kGermanLocale) {
        GTEST_SKIP() << "the Wine processes of one run share their regional settings; another locale "
                        "would change those of the German tests running beside it";
    }
    if (!RequireLocale(GetParam().locale)) return;
    TempDir directory;
    std::string logName = directory / "d.log";
    Receiver receiver({"-p", "0", "-d", "-f", logName}, directory.Path(), {}, GetParam().locale);
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    const std::string lead = "<<127.0.0.1:" + std::to_string(sender.LocalPort()) + " ";

    // The receiver reads the system's coarse clock, which can be a tick
    // (a few ms; 15.6 on Windows) behind this one: a stamp from the second
    // before is its reading too.
    Clock::time_point before = Clock::now() - 50ms;
    sender.Send("abc");
    ASSERT_TRUE(receiver.WaitForMessage(">> |abc\r\n"));
    ASSERT_TRUE(WaitForFileText(logName, ">> |abc\r\n"));
    Clock::time_point after = Clock::now();
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    std::vector<std::string> lines;
    for (auto second = std::chrono::floor<std::chrono::seconds>(before); second <= after; second += 1s) {
        lines.push_back(lead + GetParam().stamp(second) + ">> |abc");
    }
    auto stamped = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    std::vector<std::string> console = CrLfLines(receiver.Messages());
    ASSERT_EQ(console.size(), 1u) << receiver.Messages();
    EXPECT_TRUE(stamped(console[0])) << console[0] << " is not " << lines.front();
    std::vector<std::string> file = CrLfLines(ReadFile(logName));
    ASSERT_GE(file.size(), 3u);
    EXPECT_TRUE(stamped(file[file.size() - 3])) << file[file.size() - 3];
}

INSTANTIATE_TEST_SUITE_P(
    Table, StampTest,
    ::testing::Values(
        StampCase{"German", kGermanLocale, [](Clock::time_point at) { return GermanDate(at) + " " + GermanTime(at); }},
        StampCase{"Czech", kCzechLocale, [](Clock::time_point at) { return LocalText(at, "%-d.%-m.%Y %H:%M:%S"); }},
        StampCase{"UsEnglish", "en_US.UTF-8",
                  [](Clock::time_point at) { return LocalText(at, "%m/%d/%Y %I:%M:%S %p"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// util-linux logger as a real client, in both of its formats.
TEST(UdpMessages, LoggerMessagesArriveWhole) {
    TempDir directory;
    Receiver receiver({"-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    struct Format {
        const char* option;
        const char* text;
        const char* pattern;  // what comes between ">> |" and the text
    };
    const Format formats[] = {
        {"--rfc3164", "Gr\xc3\xbc\xc3\x9f" "e aus 3164",
         "<134>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} \\S+ e2e: "},
        {"--rfc5424", "Gr\xc3\xbc\xc3\x9f" "e aus 5424", "<134>1 \\S+ \\S+ e2e - - \\[.*\\] "},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.option);
        ChildOptions options;
        options.program = "/usr/bin/logger";
        options.arguments = {"-d", "-n", "127.0.0.1", "-P", std::to_string(port), format.option,
                             "-t", "e2e", "-p", "local0.info", format.text};
        ChildProcess logger(options);
        EXPECT_EQ(logger.WaitForExit(kWait), ExitResult::Code(0)) << logger.Output();
        ASSERT_TRUE(receiver.WaitForMessage(std::string(format.text) + "\r\n"));
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    std::vector<std::string> lines = CrLfLines(receiver.Messages());
    ASSERT_EQ(lines.size(), 2u) << receiver.Messages();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::regex form("<<127\\.0\\.0\\.1:[0-9]+>> \\|" + std::string(formats[i].pattern) + formats[i].text);
        EXPECT_TRUE(std::regex_match(lines[i], form)) << lines[i];
    }
}

}  // namespace
}  // namespace e2e
