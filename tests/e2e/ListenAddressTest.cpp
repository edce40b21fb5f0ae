// -bind and -allow against the running receiver: senders on another local
// address do not reach it, senders outside the list are refused (a TCP
// connection with a reset, a datagram without a line) and, with -i, told
// of at most once a second.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

// Checks which senders the receiver hears when it is bound to one address or given a list of
// allowed ones. The table tests try the unwanted senders first and the wanted one last, so the
// wanted line marks the point by which the output is compared. A bound receiver must print that
// line alone, while one with a list and -i must print its refusal line before it. The flood test
// works by counting instead: it adds up the refusals told in the trace lines and compares the
// number of lines with the time that passed.
struct BindCase {
    const char* name;
    bool tcp;
    const char* bind;
    Loopback reached;
    std::vector<Loopback> notReached;
};
// GoogleTest finds this overload by its argument's type and then shows the case name in failure
// messages instead of raw bytes.
void PrintTo(const BindCase& value, std::ostream* out) { *out << value.name; }

class BindTest : public ::testing::TestWithParam<BindCase> {};

// The listener takes the bound address only: a TCP sender elsewhere is
// refused by the system, a datagram elsewhere never arrives.
TEST_P(BindTest, OnlyTheBoundAddressIsReached) {
    const BindCase& c = GetParam();
    TempDir directory;
    std::vector<std::string> arguments = {"-p", "0", "-bind", c.bind};
    if (c.tcp) arguments.insert(arguments.begin(), "-TCP");
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    // These attempts come before the wanted sender. Whatever they caused to be printed would make
    // the exact comparison at the end fail.
    for (Loopback elsewhere : c.notReached) {
        if (c.tcp) {
            try {
                TcpConnection::Connect(port, elsewhere);
                ADD_FAILURE() << "a connection to " << AddressOf(elsewhere) << " was taken";
            } catch (const ClientSocketError& error) {
                // Any other error, such as a timeout, would not show that the address has no
                // listener, so the kind of error is checked too.
                EXPECT_TRUE(error.ConnectionRefused()) << AddressOf(elsewhere) << ": " << error.what();
            }
        } else {
            try {
                Send(false, elsewhere, port, "anderswo");
            } catch (const ClientSocketError&) {
                // the system may refuse at once: nobody listens there
            }
        }
    }
    std::string expected = LineFrom(c.reached, Send(c.tcp, c.reached, port, "erreicht"), "erreicht");
    ASSERT_TRUE(receiver.WaitForMessage(expected));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(receiver.Messages(), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BindTest,
    ::testing::Values(
        BindCase{"Ipv4Tcp", true, "127.0.0.1", Loopback::Ipv4, {Loopback::Ipv4Second, Loopback::Ipv6}},
        BindCase{"Ipv4Udp", false, "127.0.0.1", Loopback::Ipv4, {Loopback::Ipv4Second, Loopback::Ipv6}},
        BindCase{"SecondIpv4Tcp", true, "127.0.0.2", Loopback::Ipv4Second, {Loopback::Ipv4}},
        BindCase{"Ipv6Tcp", true, "::1", Loopback::Ipv6, {Loopback::Ipv4, Loopback::Ipv4Second}},
        BindCase{"Ipv6InBracketsUdp", false, "[::1]", Loopback::Ipv6, {Loopback::Ipv4}}),
    [](const auto& info) { return std::string(info.param.name); });

// An address the machine does not have (from the documentation prefixes)
// fails the start as a port in use does.
class BindElsewhereTest : public ::testing::TestWithParam<std::vector<std::string>> {};

// Each parameter is the whole command line. The name generator and the Wine check rely on its
// order: -TCP comes first if it is there, and the address comes last.
TEST_P(BindElsewhereTest, FailsTheStartWith99) {
    if (!RequireGermanSettings()) return;
    const std::vector<std::string>& arguments = GetParam();
    if (UnderWine() && arguments.front() != "-TCP") {
        GTEST_SKIP() << "Wine binds a UDP socket to an address the machine does not have; Windows refuses it";
    }
    TempDir directory;
    Finished run = RunToEnd(arguments, directory.Path());
    EXPECT_EQ(run.exit, ExitResult::Code(99));
    // Only the last line is compared, so whatever is printed before the failure message does not
    // matter to this test.
    std::vector<std::string> lines = CrLfLines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Quendal SysLogServer konnte nicht gestartet werden!") << run.output;
}

INSTANTIATE_TEST_SUITE_P(Table, BindElsewhereTest,
                         ::testing::Values(std::vector<std::string>{"-p", "0", "-bind", "192.0.2.1"},
                                           std::vector<std::string>{"-TCP", "-p", "0", "-bind", "192.0.2.1"},
                                           std::vector<std::string>{"-p", "0", "-bind", "[2001:db8::1]"},
                                           std::vector<std::string>{"-TCP", "-p", "0", "-bind", "2001:db8::1"}),
                         [](const auto& info) {
                             // Builds the name from the first and last argument: a colon in the
                             // address means IPv6, so -p 0 -bind [2001:db8::1] becomes UdpIpv6.
                             // Names within a suite must differ.
                             std::string name = info.param.front() == "-TCP" ? "Tcp" : "Udp";
                             return name + (info.param.back().find(':') != std::string::npos ? "Ipv6" : "Ipv4");
                         });

// The allow text goes to -allow unchanged. Of the two loopback addresses, allowed must be covered
// by that list and refused must not be.
struct AllowCase {
    const char* name;
    bool tcp;
    const char* allow;
    Loopback allowed;
    Loopback refused;
};
void PrintTo(const AllowCase& value, std::ostream* out) { *out << value.name; }

class AllowTest : public ::testing::TestWithParam<AllowCase> {};

TEST_P(AllowTest, OneLoopbackAddressInTheOtherOut) {
    const AllowCase& c = GetParam();
    TempDir directory;
    // Without -i there would be no trace line, and the test takes that line as its sign that the
    // refusal has happened.
    std::vector<std::string> arguments = {"-p", "0", "-i", "-allow", c.allow};
    if (c.tcp) arguments.insert(arguments.begin(), "-TCP");
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::uint16_t refusedPort = 0;
    const std::string routine = c.tcp ? "Accept" : "UDPRead";
    const std::string refusedLead = "  >>" + routine + ".Refused:" + AddressOf(c.refused) + ":";
    std::optional<TcpConnection> refusedConnection;
    if (c.tcp) {
        try {
            refusedConnection.emplace(TcpConnection::Connect(port, c.refused));
        } catch (const ClientSocketError&) {
            // The reset met the connect itself: the trace line names the port.
            ASSERT_TRUE(receiver.Process().WaitForText(refusedLead, kWait));
            const std::string output = receiver.Output();
            // The port follows the lead directly, and stoul stops at the first character that is
            // no digit, here the line end.
            refusedPort = static_cast<std::uint16_t>(
                std::stoul(output.substr(output.find(refusedLead) + refusedLead.size())));
        }
    }
    // Empty for UDP, and also for TCP when the connect itself failed. In that second case the port
    // is already known from the trace, so neither branch runs.
    if (refusedConnection) {
        TcpConnection& connection = *refusedConnection;
        refusedPort = connection.LocalPort();
        // Sent before the reset arrives or not at all: either way no line.
        // A send that meets the reset reports it, and then it is spent: the
        // receive after it sees a closed connection.
        bool resetSeen = false;
        try {
            connection.SendAll("abgewiesen\r\n");
        } catch (const ClientSocketError&) {
            resetSeen = true;
        }
        char buffer[16];
        // The reset is reported once. If the send already met it, receiving would not throw and
        // the expectation would fail for no reason.
        if (!resetSeen) {
            EXPECT_THROW(connection.Receive(buffer, sizeof buffer, kWait), ClientSocketError)
                << "the refused connection was not reset";
        }
    } else if (!c.tcp) {
        refusedPort = Send(false, c.refused, port, "abgewiesen");
    }
    // Waiting for the refusal line before the allowed sender starts fixes the order of the two
    // lines, so they can be compared as one text.
    std::string expected = refusedLead + std::to_string(refusedPort) + "\r\n";
    ASSERT_TRUE(receiver.WaitForMessage(expected));
    expected += LineFrom(c.allowed, Send(c.tcp, c.allowed, port, "erlaubt"), "erlaubt");
    ASSERT_TRUE(receiver.WaitForMessage(expected));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    // The stop's own trace lines follow.
    std::string messages = receiver.Messages();
    EXPECT_TRUE(SameBytes(messages.substr(0, expected.size()), expected));
    // Searches the whole output, including what follows the compared part, so a late line with the
    // refused text is found as well.
    EXPECT_EQ(messages.find("abgewiesen"), std::string::npos) << messages;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllowTest,
    ::testing::Values(AllowCase{"Ipv4Tcp", true, "127.0.0.1", Loopback::Ipv4, Loopback::Ipv4Second},
                      AllowCase{"Ipv4Udp", false, "127.0.0.1", Loopback::Ipv4, Loopback::Ipv4Second},
                      AllowCase{"PrefixTcp", true, "10.0.0.0/8,127.0.0.2/32", Loopback::Ipv4Second, Loopback::Ipv4},
                      AllowCase{"Ipv6Udp", false, "2001:db8::/32,::1", Loopback::Ipv6, Loopback::Ipv4},
                      AllowCase{"Ipv4NotIpv6Tcp", true, "127.0.0.0/8", Loopback::Ipv4Second, Loopback::Ipv6}),
    [](const auto& info) { return std::string(info.param.name); });

// A flood of refused datagrams: a line a second at most, and every refusal
// counted in one of them.
TEST(AllowList, RefusalsAreToldAtMostOnceASecond) {
    constexpr int kRefused = 50;
    TempDir directory;
    Receiver receiver({"-p", "0", "-i", "-allow", "127.0.0.1"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    // Taken before the first datagram leaves, so the measured time covers every line the flood can
    // cause.
    const Clock::time_point start = Clock::now();
    UdpSender refused(port, Loopback::Ipv4Second);
    for (int i = 0; i < kRefused; ++i) refused.Send("abgewiesen");

    // A line that names a sender stands for that refusal and may add a number of further ones; the
    // second group holds that number.
    const std::regex named("  >>UDPRead\\.Refused:127\\.0\\.0\\.2:[0-9]+(, ([0-9]+) weitere nicht gemeldet)?");
    const std::regex counted("  >>UDPRead\\.Refused:([0-9]+) weitere nicht gemeldet");
    // Adds up the refusals told in the output and counts the lines that tell them. A line naming a
    // sender followed by one with "49 weitere nicht gemeldet" gives 1 + 49 = 50 refusals in 2
    // lines. The line count starts again at zero on each call, because the wait below calls this
    // repeatedly on growing output.
    auto told = [&](std::string_view output, int* lines) {
        int count = 0;
        *lines = 0;
        for (const std::string& line : CrLfLines(output)) {
            std::smatch match;
            if (std::regex_match(line, match, named)) {
                // The named sender counts as one even without the addition; with ", 3 weitere
                // nicht gemeldet" behind it the line counts as 4.
                count += 1 + (match[2].matched ? std::stoi(match[2]) : 0);
            } else if (std::regex_match(line, match, counted)) {
                count += std::stoi(match[1]);
            } else {
                continue;
            }
            ++*lines;
        }
        return count;
    };
    int lines = 0;
    EXPECT_TRUE(receiver.Process().WaitForOutput([&](std::string_view output) { return told(output, &lines) >= kRefused; },
                                                 kWait))
        << receiver.Messages();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    // The wait ends at 50 or more, so this exact comparison is what catches a refusal counted
    // twice.
    EXPECT_EQ(told(receiver.Output(), &lines), kRefused) << receiver.Messages();
    // The seconds are cut to a whole number and the first line may come at once, hence the margin:
    // after 1.4 s the limit is 1 + 2 = 3 lines.
    EXPECT_LE(lines, seconds + 2) << receiver.Messages();
    EXPECT_GE(lines, 2) << "the count of those left out comes in a line of its own: " << receiver.Messages();
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    // The bar stands before the text in a message line, so this looks for a refused datagram
    // printed as a message.
    EXPECT_EQ(receiver.Messages().find("|abgewiesen"), std::string::npos);
}

}  // namespace
}  // namespace e2e
