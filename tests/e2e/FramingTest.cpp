// TCP framings other than CR LF against the running receiver: where a
// message ends wherever the network cuts the stream, many messages in one
// segment, and a count that cannot be.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/ClientSockets.h"

namespace e2e {
namespace {

using platform::testing::ClientSocketError;
using platform::testing::TcpConnection;
using std::string_literals::operator""s;

struct FramedCase {
    const char* name;
    const char* framing;
    // Each piece is sent as a segment of its own (a pause between them).
    std::vector<std::string> pieces;
    std::vector<std::string> lines;  // the message texts printed, in order
};
void PrintTo(const FramedCase& value, std::ostream* out) { *out << value.name; }

class FramedStreamTest : public ::testing::TestWithParam<FramedCase> {};

TEST_P(FramedStreamTest, PrintsEachMessageAsALine) {
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0", "-framing", GetParam().framing}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    TcpConnection connection = TcpConnection::Connect(port);
    const std::uint16_t from = connection.LocalPort();
    for (const std::string& piece : GetParam().pieces) {
        connection.SendAll(piece);
        std::this_thread::sleep_for(20ms);
    }
    connection.Close();
    std::string expected;
    for (const auto& line : GetParam().lines) expected += MessageLine(from, line);
    ASSERT_TRUE(receiver.WaitForMessage(expected));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(receiver.Messages(), expected));
}

// The bytes of `text` one segment each.
std::vector<std::string> Bytewise(const std::string& text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    return pieces;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FramedStreamTest,
    ::testing::Values(
        FramedCase{"LfInOneSegment", "lf", {"<13>eins\n<13>zwei\n\n<13>drei\n"}, {"<13>eins", "<13>zwei", "", "<13>drei"}},
        FramedCase{"LfBytewise", "lf", Bytewise("eins\r\nzwei\n"), {"eins", "zwei"}},
        // a CR LF sender shows the same lines as under crlf
        FramedCase{"CrLfSenderUnderLf", "LF", {"eins\r\nzw", "ei\r", "\n\r\n"}, {"eins", "zwei", ""}},
        FramedCase{"CrLfSenderUnderAuto", "auto", {"eins\r\nzw", "ei\r", "\n\r\n"}, {"eins", "zwei", ""}},
        FramedCase{"LfLastTextAtTheClose", "lf", {"eins\nletzte"}, {"eins", "letzte"}},
        FramedCase{"NulInOneSegment", "nul", {"<14>eins\0<14>zw\nei\0"s}, {"<14>eins", "<14>zw\nei"}},
        FramedCase{"NulBytewise", "NUL", Bytewise("<14>eins\0<14>zwei\0"s), {"<14>eins", "<14>zwei"}},
        FramedCase{"OctetInOneSegment", "octet", {"4 eins10 zwei\r\nzwei3 abc"}, {"eins", "zwei\r\nzwei", "abc"}},
        FramedCase{"OctetBytewise", "Octet", Bytewise("4 eins10 <13>\n\0zwei1 x"s), {"eins", "<13>\n\0zwei"s, "x"}},
        FramedCase{"OctetUnfinishedAtTheClose", "octet", {"4 eins10 zwei"}, {"eins", "zwei"}},
        FramedCase{"AutoMixedInOneSegment", "auto", {"4 eins<13>zwei\n5 drei\n<14>vier\0"s},
                   {"eins", "<13>zwei", "drei\n", "<14>vier"}},
        FramedCase{"AutoBytewise", "AUTO", Bytewise("4 eins<13>zwei\n5 drei\n"), {"eins", "<13>zwei", "drei\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A count that is no number ends the connection with a reset; the messages
// before it are printed, -i tells of it, and the listener goes on.
TEST(FramedStream, ABadOctetCountResetsTheConnection) {
    struct Case {
        const char* framing;
        std::string stream;
        std::vector<std::string> before;
        std::string shown;  // in the trace line, behind " |": 32 bytes at most
    };
    const Case cases[] = {
        {"octet", "4 eins<13>Dec 15 10:40:15 vm app: text\n", {"eins"}, "<13>Dec 15 10:40:15 vm app: text"},
        {"octet", "4 eins0 x", {"eins"}, "0 x"},
        {"octet", "16777217 x", {}, "16777217 x"},
        {"auto", "<13>eins\n4x\tzwei\n", {"<13>eins"}, "4x?zwei?"},
    };
    for (const Case& c : cases) {
        TempDir directory;
        Receiver receiver({"-TCP", "-p", "0", "-i", "-framing", c.framing}, directory.Path());
        std::uint16_t port = receiver.Started();
        ASSERT_NE(port, 0);
        TcpConnection connection = TcpConnection::Connect(port);
        const std::uint16_t from = connection.LocalPort();
        connection.SendAll(c.stream);
        std::string expected;
        for (const auto& line : c.before) expected += MessageLine(from, line);
        const std::string trace = "  >>ReadLn.OctetCount:127.0.0.1:" + std::to_string(from) + " |" + c.shown + "\r\n";
        expected += trace;
        EXPECT_TRUE(receiver.WaitForMessage(expected)) << c.stream;

        char buffer[16];
        bool reset = false;
        try {
            std::optional<std::size_t> received = connection.Receive(buffer, sizeof buffer, kWait);
            ADD_FAILURE() << "no reset but " << (received ? std::to_string(*received) + " bytes" : "nothing");
        } catch (const ClientSocketError&) {
            reset = true;
        }
        EXPECT_TRUE(reset) << c.stream;

        TcpConnection after = TcpConnection::Connect(port);
        after.SendAll(std::string(c.framing) == "octet" ? "6 danach" : "danach\n");
        const std::string afterLine = MessageLine(after.LocalPort(), "danach");
        ASSERT_TRUE(receiver.WaitForMessage(afterLine));
        EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
        // The stop's own trace lines follow.
        expected += afterLine;
        EXPECT_TRUE(SameBytes(receiver.Messages().substr(0, expected.size()), expected)) << c.stream;
    }
}

// Without -i the bad count ends the connection as quietly as a reset does.
TEST(FramedStream, ABadOctetCountIsQuietWithoutTrace) {
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0", "-framing", "octet"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    TcpConnection connection = TcpConnection::Connect(port);
    connection.SendAll("4 einsx");
    const std::string line = MessageLine(connection.LocalPort(), "eins");
    ASSERT_TRUE(receiver.WaitForMessage(line));
    char buffer[16];
    EXPECT_THROW(connection.Receive(buffer, sizeof buffer, kWait), ClientSocketError);
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(receiver.Messages(), line));
}

// Without -TCP the switch has nothing to frame, whatever its value.
TEST(FramedStream, UdpIgnoresTheFraming) {
    TempDir directory;
    Receiver receiver({"-p", "0", "-framing", "keine"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    platform::testing::UdpSender sender(port);
    sender.Send("4 eins\nzwei\0"s);
    const std::string line = MessageLine(sender.LocalPort(), "4 eins\nzwei\0"s);
    ASSERT_TRUE(receiver.WaitForMessage(line));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(receiver.Messages(), line));
}

}  // namespace
}  // namespace e2e
