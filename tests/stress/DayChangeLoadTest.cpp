// Changes of day under steady load: two receivers (TCP with eight connections,
// UDP with one sender) on a clock that runs five days a second, from New
// Year's Eve on, so that dozens of changes of day (and one of year) fall
// into a run of a few seconds. The clock is libfaketime's (Debian's package
// faketime), preloaded into the receiver only; the senders and the checks
// keep the real one. Monotonic clocks stay real, so the receiver's waits
// keep their length.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/stress/Support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
constexpr const char* kFakeTime = "@2026-12-31 23:59:50 x432000";
constexpr std::size_t kTextSize = 100;
constexpr long kTcpLines = 400'000;
constexpr int kTcpConnections = 8;
// Paced too: the lines must flow through a number of the fast clock's days,
// however fast the machine takes them. 80,000 lines a second (a quarter of
// what this project's 2-core machine takes) spread them over 5 seconds, 25
// days; a machine that cannot keep up only makes the run, and so the days,
// longer.
constexpr const char* kTcpRate = "80000";
// Paced, so that the sender goes on for the whole run and a busy machine
// loses no datagram: what is tested is where each line lands.
constexpr long kUdpDatagrams = 60'000;
constexpr const char* kUdpRate = "6000";
constexpr int kLeastChangesOfDay = 10;
constexpr auto kLoadLimit = std::chrono::minutes(4);
// The console is done when it has not grown for this long after the senders.
constexpr auto kQuiet = std::chrono::seconds(3);
constexpr auto kDrainLimit = std::chrono::minutes(3);
// Resident memory may grow this much from the first quarter of the run to
// its end before it counts as not flat.
constexpr long kMemoryGrowthKiB = 4 * 1024;

int OpenDescriptors(int pid) {
    int count = 0;
    std::error_code ignored;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != fs::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// A receiver on the fast clock, its console written to a file.
class FastClockReceiver {
public:
    FastClockReceiver(std::vector<std::string> arguments, const TempDir& directory, const std::string& name)
        : console_((directory.Path() / (name + "-console.txt")).string()), process_([&] {
              ChildOptions options;
              options.program = ProgramPath();
              options.arguments = std::move(arguments);
              options.environment = {{"LC_ALL", std::string(kGermanLocale)},
                                     {"TZ", "UTC"},
                                     {"LD_PRELOAD", kFakeTimeLibrary},
                                     {"FAKETIME", kFakeTime},
                                     {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
              options.workingDirectory = directory.Path().string();
              options.output = ChildOptions::Output::File;
              options.outputFile = console_;
              return options;
          }()) {}

    // The port of the start message, or 0 after failing the test.
    std::uint16_t Started() {
        static const std::regex start("  >>Quendal SysLogServer an Port ([0-9]+)\\((UDP|TCP)\\) gestartet!\r\n\r\n");
        auto deadline = SteadyClock::now() + kWait;
        std::smatch found;
        std::string console;
        while (SteadyClock::now() < deadline) {
            console = ReadFile(console_);
            if (std::regex_search(console, found, start)) return static_cast<std::uint16_t>(std::stoul(found[1]));
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no start message; the console shows \"" << console << "\"";
        return 0;
    }

    // Waits until the console has stopped growing: every line the senders
    // handed over has been handled.
    bool Drained() const {
        auto deadline = SteadyClock::now() + kDrainLimit;
        std::uintmax_t size = fs::file_size(console_);
        auto grown = SteadyClock::now();
        while (SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            std::uintmax_t now = fs::file_size(console_);
            if (now != size) {
                size = now;
                grown = SteadyClock::now();
            } else if (SteadyClock::now() - grown >= kQuiet) {
                return true;
            }
        }
        return false;
    }

    ChildProcess& Process() { return process_; }
    int Pid() const { return process_.Pid(); }

private:
    std::string console_;
    ChildProcess process_;
};

// One protocol file of a run: its date from its name ("sysDDMMYYYY.LOG").
struct DayFile {
    std::tuple<int, int, int> date;  // year, month, day: sorts by date
    std::string dateText;            // "DD.MM.YYYY", as the -d stamps write it
    std::string path;
};

std::vector<DayFile> DayFiles(const fs::path& directory) {
    static const std::regex name("sys([0-9]{2})([0-9]{2})([0-9]{4})\\.LOG");
    std::vector<DayFile> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string file = entry.path().filename().string();
        std::smatch found;
        if (!std::regex_match(file, found, name)) {
            ADD_FAILURE() << "a file the receiver should not have made: " << file;
            continue;
        }
        files.push_back({{std::stoi(found[3]), std::stoi(found[2]), std::stoi(found[1])},
                         found[1].str() + "." + found[2].str() + "." + found[3].str(), entry.path().string()});
    }
    std::sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) { return a.date < b.date; });
    return files;
}

// The whole header every file of the run begins with: the banner with the
// receiver's start (the same in every file) and the parameter list.
std::string ExpectedHeader(const std::string& firstFile, const std::vector<std::string>& arguments) {
    std::string parameters = "\r\n  >>Parameterliste:\r\n  >>" + ProgramPath() + "\r\n";
    for (const std::string& argument : arguments) parameters += "  >>" + argument + "\r\n";
    parameters += "\r\n";
    std::size_t bannerEnd = firstFile.find("\r\n  >>Parameterliste:\r\n");
    if (bannerEnd == std::string::npos || !firstFile.starts_with("\r\n\r\n  >>SysLog Server, Version ")) return {};
    return firstFile.substr(0, bannerEnd) + parameters;
}

// Checks the files of one receiver; gives how many of them hold message
// lines. Each begins with the whole header, holds only lines stamped with
// its date (and no second header), and ends with the trailer that names the
// next file (the last one names itself).
int CheckDayFiles(const std::vector<DayFile>& files, const std::vector<std::string>& arguments) {
    if (files.empty()) {
        ADD_FAILURE() << "no protocol file";
        return 0;
    }
    const std::string header = ExpectedHeader(ReadFile(files.front().path), arguments);
    EXPECT_FALSE(header.empty()) << files.front().path << " does not begin with the banner";
    const std::regex message("<<127\\.0\\.0\\.1:[0-9]+ ([0-9]{2}\\.[0-9]{2}\\.[0-9]{4}) [0-9]{2}:[0-9]{2}:[0-9]{2}>> \\|.*");
    int withLines = 0;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const DayFile& file = files[index];
        const std::string text = ReadFile(file.path);
        const std::string next = index + 1 < files.size() ? files[index + 1].path : file.path;
        const std::string trailer = "\r\n  >>Naechste Protokolldatei = " + next + "\r\n";
        EXPECT_TRUE(text.starts_with(header)) << file.path << " does not begin with the whole header";
        EXPECT_TRUE(text.ends_with(trailer)) << file.path << " does not end with the trailer naming " << next;
        if (text.size() < header.size() + trailer.size()) continue;
        std::string_view body(text);
        body = body.substr(header.size(), body.size() - header.size() - trailer.size());
        long lines = 0, otherDate = 0, notAMessage = 0;
        std::string example;
        for (const std::string& line : CrLfLines(body)) {
            std::smatch found;
            if (!std::regex_match(line, found, message)) {
                if (++notAMessage == 1) example = line;
            } else if (found[1] != file.dateText) {
                if (++otherDate == 1) example = line;
            }
            ++lines;
        }
        EXPECT_EQ(otherDate, 0) << file.path << ": lines stamped with another date, such as " << example;
        EXPECT_EQ(notAMessage, 0) << file.path << ": lines that are no message line, such as \"" << example << "\"";
        if (lines > 0) ++withLines;
    }
    return withLines;
}

std::vector<std::string> FilePaths(const std::vector<DayFile>& files) {
    std::vector<std::string> paths;
    for (const DayFile& file : files) paths.push_back(file.path);
    return paths;
}

// Every line in exactly one file, whole, in order per sender.
void SequenceCheck(const std::vector<DayFile>& files, long lines, int connections) {
    std::vector<std::string> arguments = {"--lines", std::to_string(lines), "--size", std::to_string(kTextSize),
                                          "--connections", std::to_string(connections)};
    for (const std::string& path : FilePaths(files)) arguments.push_back(path);
    ToolRun check = RunTool(SequenceCheckPath(), arguments, std::chrono::minutes(1));
    std::cout << "[  figures ] sequence_check: " << check.output;
    EXPECT_EQ(check.exit, ExitResult::Code(0)) << check.output;
}

TEST(DayChangesUnderLoad, EveryLineInTheFileOfItsDayAndEveryFileWhole) {
    if (UnderWine()) GTEST_SKIP() << "the fast clock is a preloaded library of this platform";
    ASSERT_TRUE(fs::exists(kFakeTimeLibrary)) << kFakeTimeLibrary << " is missing: apt-get install faketime "
                                              << "(.ci/prerequisites installs it)";
    if (!RequireGermanSettings()) return;
    TempDir directory;
    fs::create_directories(directory.Path() / "tcp");
    fs::create_directories(directory.Path() / "udp");
    const std::vector<std::string> tcpArguments = {"-TCP", "-p", "0", "-d", "-f", directory / "tcp/sys*"};
    const std::vector<std::string> udpArguments = {"-p", "0", "-d", "-f", directory / "udp/sys*"};
    FastClockReceiver tcp(tcpArguments, directory, "tcp");
    FastClockReceiver udp(udpArguments, directory, "udp");
    const std::uint16_t tcpPort = tcp.Started();
    const std::uint16_t udpPort = udp.Started();
    ASSERT_NE(tcpPort, 0);
    ASSERT_NE(udpPort, 0);
    const int tcpDescriptors = OpenDescriptors(tcp.Pid());
    const int udpDescriptors = OpenDescriptors(udp.Pid());

    ToolRun tcpLoad, udpLoad;
    std::thread tcpSender([&] {
        tcpLoad = RunTool(SyslogLoadPath(),
                          {"tcp", "--port", std::to_string(tcpPort), "--lines", std::to_string(kTcpLines),
                           "--connections", std::to_string(kTcpConnections), "--size", std::to_string(kTextSize),
                           "--rate", kTcpRate},
                          kLoadLimit);
    });
    std::thread udpSender([&] {
        udpLoad = RunTool(SyslogLoadPath(),
                          {"udp", "--port", std::to_string(udpPort), "--count", std::to_string(kUdpDatagrams),
                           "--size", std::to_string(kTextSize), "--rate", kUdpRate},
                          kLoadLimit);
    });
    // Resident memory through the run, for both receivers.
    std::map<int, std::vector<long>> resident;
    const auto loadStarted = SteadyClock::now();
    auto sample = [&] {
        for (int pid : {tcp.Pid(), udp.Pid()}) {
            if (std::optional<ProcessFigures> figures = FiguresOf(pid)) resident[pid].push_back(figures->currentKiB);
        }
    };
    std::atomic<bool> sending{true};
    std::thread sampler([&] {
        while (sending) {
            sample();
            std::this_thread::sleep_for(200ms);
        }
    });
    tcpSender.join();
    udpSender.join();
    EXPECT_EQ(tcpLoad.exit, ExitResult::Code(0)) << tcpLoad.output;
    EXPECT_EQ(udpLoad.exit, ExitResult::Code(0)) << udpLoad.output;
    EXPECT_TRUE(tcp.Drained());
    EXPECT_TRUE(udp.Drained());
    sending = false;
    sampler.join();
    sample();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - loadStarted).count();

    // The connections' threads have ended: the descriptors are back where
    // they were before the load.
    EXPECT_TRUE(ThreadsFallTo(tcp.Pid(), IdleThreads()));
    EXPECT_EQ(OpenDescriptors(tcp.Pid()), tcpDescriptors) << "descriptors of the TCP receiver";
    EXPECT_EQ(OpenDescriptors(udp.Pid()), udpDescriptors) << "descriptors of the UDP receiver";
    for (auto& [pid, figures] : resident) {
        EXPECT_TRUE(PeakMemoryBelow(pid));
        if (figures.size() < 4) continue;
        long early = *std::max_element(figures.begin(), figures.begin() + static_cast<long>(figures.size() / 4));
        long late = *std::max_element(figures.begin() + static_cast<long>(figures.size() / 4), figures.end());
        std::cout << "[  figures ] resident memory of " << pid << ": first quarter up to " << early
                  << " KiB, the rest up to " << late << " KiB\n";
        EXPECT_LE(late - early, kMemoryGrowthKiB) << "memory is not flat";
    }
    tcp.Process().Signal(ControlSignal::Terminate);
    udp.Process().Signal(ControlSignal::Terminate);
    EXPECT_EQ(tcp.Process().WaitForExit(kWait), ExitResult::Code(99));
    EXPECT_EQ(udp.Process().WaitForExit(kWait), ExitResult::Code(99));

    for (auto [name, arguments, lines, connections] :
         {std::tuple{"tcp", tcpArguments, kTcpLines, kTcpConnections},
          std::tuple{"udp", udpArguments, kUdpDatagrams, 1}}) {
        std::vector<DayFile> files = DayFiles(directory.Path() / name);
        int withLines = CheckDayFiles(files, arguments);
        std::cout << "[  figures ] " << name << ": " << lines << " lines in " << files.size() << " files, "
                  << withLines << " of them with lines, in " << seconds << " s\n";
        EXPECT_GE(withLines, kLeastChangesOfDay + 1) << "fewer changes of day than asked for while lines flowed";
        SequenceCheck(files, lines, connections);
    }
    std::cout << "[  figures ] descriptors before and after the load: TCP " << tcpDescriptors << ", UDP "
              << udpDescriptors << "\n";
}

}  // namespace
}  // namespace e2e
