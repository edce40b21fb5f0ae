// IPv4 and IPv6 senders on one receiver: an IPv4 sender's line is the same
// as ever, an IPv6 sender's address stands in brackets; on a host without
// IPv6 the receiver takes IPv4 as before, without a word about it.

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/ClientSockets.h"

namespace e2e {
namespace {

using platform::testing::ClientSocketError;
using platform::testing::Loopback;
using platform::testing::TcpConnection;
using platform::testing::UdpSender;

// Starts the receiver on a port the system picks and compares what it prints with lines built from
// the sender's address, port and text. The first suite walks one table of senders per transport
// and lets the expected text grow, so a lost or doubled line shows at the step that caused it. The
// logger test matches a pattern instead, because a child process owns the sending socket. The last
// suite starts the child itself to withhold IPv6 and so reads the port from the start message. The
// repeated a to z makes a cut or shift in a long datagram visible.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// The from value picks the address to send over and also the address expected in the printed line;
// tcp decides which of the two receivers gets the row.
struct SenderCase {
    const char* name;
    bool tcp;
    Loopback from;
    std::string text;
};

// Each receiver gets the senders of its transport, one after the other.
const SenderCase kSenders[] = {
    {"UDP from 127.0.0.1", false, Loopback::Ipv4, "ueber IPv4"},
    {"UDP from ::1", false, Loopback::Ipv6, "ueber IPv6"},
    {"UDP from ::1, largest datagram", false, Loopback::Ipv6, Pattern(65467)},
    {"UDP from 127.0.0.1 again", false, Loopback::Ipv4, "wieder IPv4"},
    {"TCP from 127.0.0.1", true, Loopback::Ipv4, "ueber IPv4"},
    {"TCP from ::1", true, Loopback::Ipv6, "ueber IPv6"},
    {"TCP from 127.0.0.1 again", true, Loopback::Ipv4, "wieder IPv4"},
};

class BothFamilies : public ::testing::TestWithParam<bool> {};

TEST_P(BothFamilies, ReachTheConsoleAndTheFile) {
    const bool tcp = GetParam();
    TempDir directory;
    const std::string logName = directory / "x.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (tcp) arguments.insert(arguments.begin(), "-TCP");
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::string expected;
    for (const SenderCase& sender : kSenders) {
        if (sender.tcp != tcp) continue;
        SCOPED_TRACE(sender.name);
        // Send returns the sender's port, which the printed line contains, so the expected line
        // can only be built once the text has been sent.
        expected += LineFrom(sender.from, Send(tcp, sender.from, port, sender.text), sender.text);
        ASSERT_TRUE(receiver.WaitForMessageBytes(expected.size()));
        // Compares everything printed so far, not just the newest line, so a late extra line from
        // an earlier sender fails here too.
        ASSERT_TRUE(SameBytes(receiver.Messages(), expected));
    }
    if (!tcp) {
        // Above the receiver's size, up to the largest that IPv6 carries on
        // the loopback: no line, and the next datagram comes through.
        UdpSender sender(port, Loopback::Ipv6);
        // The table's 65467 bytes still came through, so 65468 is the first size too many. 65527
        // is 65535 less the 8 bytes of the UDP header.
        for (std::size_t size : {65468, 65527}) sender.Send(Pattern(size));
        // Leaves from the same socket as the two oversized datagrams. Its line proves that the
        // receiver still reads after them, and a line for either of them would break the
        // comparison below.
        sender.Send("danach");
        expected += LineFrom(Loopback::Ipv6, sender.LocalPort(), "danach");
        ASSERT_TRUE(receiver.WaitForMessageBytes(expected.size()));
        EXPECT_TRUE(SameBytes(receiver.Messages(), expected));
    }
    // Checked before the stop, so the messages must reach the file while the receiver is still
    // running.
    ASSERT_TRUE(WaitForFileText(logName, expected));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

INSTANTIATE_TEST_SUITE_P(Transports, BothFamilies, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Tcp" : "Udp"); });

// The README's example as written there, with the test's port.
TEST(Ipv6Senders, LoggerToTheIpv6Loopback) {
    const std::string logger = "/usr/bin/logger";
    if (!std::filesystem::is_regular_file(logger)) GTEST_SKIP() << logger << " is not installed";
    TempDir directory;
    Receiver receiver({"-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    ChildOptions options;
    options.program = logger;
    options.arguments = {"-d", "-n", "::1", "-P", std::to_string(port), "Hallo"};
    ChildProcess process(options);
    EXPECT_EQ(process.WaitForExit(kWait), ExitResult::Code(0)) << process.Output();
    // The sending port is not known here, so the wait is for the end of the line; the pattern
    // below accepts any port.
    ASSERT_TRUE(receiver.WaitForMessage("Hallo\r\n"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    std::vector<std::string> lines = CrLfLines(receiver.Messages());
    ASSERT_EQ(lines.size(), 1u) << receiver.Messages();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("<<\\[::1\\]:[0-9]+>> \\|<13>1 .* Hallo"))) << lines[0];
}

// A host without IPv6: the receiver starts as ever and takes IPv4 senders,
// while nothing listens on ::1.
class WithoutIpv6 : public ::testing::TestWithParam<bool> {};

TEST_P(WithoutIpv6, TakesIpv4AsBefore) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine's server makes the sockets, outside the receiver's process, so the receiver's own "
                        "IPv6 sockets cannot be refused to it there";
    }
    const bool tcp = GetParam();
    TempDir directory;
    ChildOptions options;
    SetReceiverProgram(options);
    for (const char* argument : {"-p", "0"}) options.arguments.push_back(argument);
    if (tcp) options.arguments.push_back("-TCP");
    // The start message is matched by its German text below, so the locale is set here and not
    // left to the machine.
    options.environment = {{"LC_ALL", std::string(kGermanLocale)}};
    options.workingDirectory = directory.Path().string();
    options.withoutIpv6 = true;
    ChildProcess process(options);
    auto startMessage = std::regex("\r\n  >>Quendal SysLogServer an Port ([0-9]+)\\((UDP|TCP)\\) gestartet!\r\n\r\n");
    ASSERT_TRUE(process.WaitForText(" gestartet!\r\n\r\n", kWait)) << process.Output();
    std::smatch found;
    const std::string started = process.Output();
    ASSERT_TRUE(std::regex_search(started, found, startMessage)) << started;
    const auto port = static_cast<std::uint16_t>(std::stoul(found[1].str()));
    // Offset just behind the start message. The wait and the last comparison both begin here, so
    // banner text cannot pass for a message.
    const std::size_t messagesFrom = static_cast<std::size_t>(found.position(0) + found.length(0));
    // The banner's five lines and the start message, nothing between them.
    EXPECT_EQ(CrLfLines(started).size(), 7u) << started;

    if (tcp) {
        try {
            // A refused connect throws and is examined below; one that succeeds runs on into the
            // failure.
            TcpConnection::Connect(port, Loopback::Ipv6);
            ADD_FAILURE() << "something took a connection on [::1]:" << port;
        } catch (const ClientSocketError& error) {
            EXPECT_TRUE(error.ConnectionRefused()) << error.what();
        }
    } else {
        // A datagram gives no answer to check at once. If it were printed, the final comparison
        // would fail, as that holds the IPv4 line alone.
        UdpSender(port, Loopback::Ipv6).Send("ueber IPv6");
    }
    std::string expected = LineFrom(Loopback::Ipv4, Send(tcp, Loopback::Ipv4, port, "ueber IPv4"), "ueber IPv4");
    ASSERT_TRUE(process.WaitForText(expected, kWait, messagesFrom)) << process.Output();
    // There is no Receiver object to stop here, so the test sends the interrupt itself and expects
    // the same exit code 99.
    process.Signal(ControlSignal::Interrupt);
    EXPECT_EQ(process.WaitForExit(kWait), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(process.Output().substr(messagesFrom), expected));
}

INSTANTIATE_TEST_SUITE_P(Transports, WithoutIpv6, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Tcp" : "Udp"); });

}  // namespace
}  // namespace e2e
