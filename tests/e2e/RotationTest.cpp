// The protocol file rotated by logrotate without a signal, while senders
// keep sending: the receiver finds at its next line that the name no longer
// leads to its open file, ends that file with its trailer and goes on under
// the name. Across all the files every line is there once, each sender's in
// the order sent; with "create" too, which in a rare race moves the lines of
// a file the receiver made a moment before it into a ".backup" file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/ClientSockets.h"

namespace e2e {
namespace {

using platform::testing::ClientSocketError;
using platform::testing::TcpConnection;
using platform::testing::UdpSender;

const std::string kLogrotate = "/usr/sbin/logrotate";
constexpr int kSenders = 2;
constexpr int kRotations = 3;

std::string Numbered(int sender, int number) {
    char text[40];
    std::snprintf(text, sizeof text, "sender %d zeile %05d", sender, number);
    return text;
}

// One sender: its own UDP socket, or its own TCP connection.
struct Sender {
    std::optional<UdpSender> udp;
    TcpConnection tcp;
    std::uint16_t Port() const { return udp ? udp->LocalPort() : tcp.LocalPort(); }
    void Send(const std::string& text) {
        if (udp) {
            udp->Send(text);
        } else {
            tcp.SendAll(text + "\r\n");
        }
    }
};

// Each sender's numbered lines in one protocol file, in file order. The
// file must hold a whole header first and end with the trailer that names
// `logName`; any other line between them fails the test.
std::map<int, std::vector<int>> NumberedLines(const std::string& file, const std::string& logName) {
    EXPECT_TRUE(file.starts_with("\r\n\r\n  >>SysLog Server, Version ")) << file.substr(0, 200);
    EXPECT_TRUE(file.ends_with(Trailer(logName))) << file.substr(file.size() > 200 ? file.size() - 200 : 0);
    static const std::regex numbered("<<127\\.0\\.0\\.1:[0-9]+>> \\|sender ([0-9]) zeile ([0-9]{5})");
    std::map<int, std::vector<int>> bySender;
    for (const std::string& line : CrLfLines(file)) {
        if (!line.starts_with("<<")) continue;
        std::smatch found;
        if (std::regex_match(line, found, numbered)) {
            bySender[std::stoi(found[1])].push_back(std::stoi(found[2]));
        } else {
            ADD_FAILURE() << "not a whole line: \"" << line << "\"";
        }
    }
    return bySender;
}

// logrotate's way with the name after the rename: "create" makes it anew
// at once, "nocreate" leaves that to the receiver's next line.
class RotationTest : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(RotationTest, WithoutSignalEveryLineIsKept) {
    if (UnderWine()) GTEST_SKIP() << "Windows' sharing mode keeps the name of the open file in place";
    if (!Installed(kLogrotate)) GTEST_SKIP() << kLogrotate << " is not installed";
    const std::string way = std::get<0>(GetParam());
    const bool tcp = std::get<1>(GetParam());
    TempDir directory;
    std::filesystem::create_directory(directory.Path() / "logs");
    const std::string logName = directory / "logs/x.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (tcp) arguments.push_back("-TCP");
    Receiver receiver(arguments, directory.Path());
    const std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    // As contrib/qdsyslog32.logrotate has it, with a state file of its own.
    const std::string config = (directory.Path() / "logrotate.conf").string();
    const std::string state = (directory.Path() / "logrotate.state").string();
    std::ofstream(config) << "\"" << logName << "\" {\n\trotate " << kRotations << "\n\t" << way << "\n\tmissingok\n}\n";

    std::vector<Sender> senders(kSenders);
    for (Sender& sender : senders) {
        if (tcp) {
            sender.tcp = TcpConnection::Connect(port);
        } else {
            sender.udp.emplace(port);
        }
    }
    std::vector<std::atomic<int>> sent(kSenders);
    std::vector<std::jthread> threads;
    for (int index = 0; index < kSenders; ++index) {
        // A jthread: joined on every way out of the test, a failed assertion's too.
        threads.emplace_back([&, index](std::stop_token stop) {
            try {
                for (int number = 0; !stop.stop_requested(); ++number) {
                    senders[static_cast<std::size_t>(index)].Send(Numbered(index, number));
                    sent[static_cast<std::size_t>(index)] = number + 1;
                    std::this_thread::sleep_for(1ms);
                }
            } catch (const ClientSocketError& error) {
                ADD_FAILURE() << "sender " << index << " failed: " << error.what();
            }
        });
    }

    for (int rotation = 0; rotation < kRotations; ++rotation) {
        // Lines in the file before each rename, and the last rename noticed.
        for (int index = 0; index < kSenders; ++index) {
            ASSERT_TRUE(WaitForFileText(logName, Numbered(index, sent[static_cast<std::size_t>(index)])))
                << "sender " << index << "'s lines do not reach " << logName;
        }
        ASSERT_TRUE(Ran(kLogrotate, {"--force", "--state", state, config}));
    }
    for (int index = 0; index < kSenders; ++index) {
        ASSERT_TRUE(WaitForFileText(logName, Numbered(index, sent[static_cast<std::size_t>(index)])));
    }
    for (std::jthread& thread : threads) {
        thread.request_stop();
        thread.join();
    }
    for (int index = 0; index < kSenders; ++index) {
        const int last = sent[static_cast<std::size_t>(index)] - 1;
        ASSERT_TRUE(receiver.WaitForMessage(MessageLine(senders[static_cast<std::size_t>(index)].Port(),
                                                        Numbered(index, last))));
    }
    for (Sender& sender : senders) sender.tcp.Close();
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    // The renamed files (x.log.1 to x.log.3, and any ".backup"), and the
    // name itself. The receiver writes one file after the other, so each
    // sender's lines, file by file in the order of their first line, are
    // all its lines.
    std::map<int, std::vector<std::vector<int>>> runsBySender;
    for (const auto& entry : std::filesystem::directory_iterator(directory.Path() / "logs")) {
        for (auto& [sender, numbers] : NumberedLines(ReadFile(entry.path().string()), logName)) {
            runsBySender[sender].push_back(std::move(numbers));
        }
    }
    for (int index = 0; index < kSenders; ++index) {
        std::vector<std::vector<int>>& runs = runsBySender[index];
        std::sort(runs.begin(), runs.end());
        std::vector<int> found;
        for (const std::vector<int>& run : runs) found.insert(found.end(), run.begin(), run.end());
        std::vector<int> all(static_cast<std::size_t>(sent[static_cast<std::size_t>(index)].load()));
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(found, all) << "sender " << index << ": every line once, in the order sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RotationTest,
                         ::testing::Combine(::testing::Values("create", "nocreate"), ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
                             return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_TCP" : "_UDP");
                         });

}  // namespace
}  // namespace e2e
