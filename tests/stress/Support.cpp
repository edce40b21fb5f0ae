/*
 * Reads a process's memory and thread counts from /proc and turns them into test assertions, runs
 * bench tools to their end, and searches console text for ports and refusal counts. The assertions
 * first ask whether the figures are the receiver's own and succeed without reading them when they
 * are not. What takes time is awaited by polling against a steady-clock deadline, with fresh
 * figures or output on each round. Nothing is kept between calls; the console text gathered while
 * looking for the port stays in the caller's string.
 */
#include "tests/stress/Support.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>

namespace e2e {

std::optional<ProcessFigures> FiguresOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    ProcessFigures figures;
    // Counts the values that were really parsed, so the caller gets all three or none, never a
    // default 0 posing as a measurement.
    int found = 0;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        // From "VmHWM:   5120 kB" the key takes the first word and peakKiB the 5120; the unit
        // stays unread. A failed parse adds 0.
        if (key == "VmHWM:") found += static_cast<bool>(fields >> figures.peakKiB);
        else if (key == "VmRSS:") found += static_cast<bool>(fields >> figures.currentKiB);
        else if (key == "Threads:") found += static_cast<bool>(fields >> figures.threads);
    }
    // A process that has ended (a zombie) has no memory lines any more.
    if (found != 3) return std::nullopt;
    return figures;
}

::testing::AssertionResult PeakMemoryBelow(int pid, long boundKiB) {
    if (!MemoryMeansTheReceiver()) {
        std::cout << "[  figures ] memory not measured: the process's figures are not the receiver's alone\n";
        return ::testing::AssertionSuccess();
    }
    std::optional<ProcessFigures> figures = FiguresOf(pid);
    if (!figures) return ::testing::AssertionFailure() << "no memory figures for process " << pid;
    std::cout << "[  figures ] peak memory " << figures->peakKiB << " KiB, now " << figures->currentKiB
              << " KiB, " << figures->threads << " threads\n";
    // The bound itself already fails: with the default of 204800 KiB, a peak of 204799 is the
    // highest that passes.
    if (figures->peakKiB < boundKiB) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the peak resident memory is " << figures->peakKiB << " KiB, above "
                                         << boundKiB << " KiB";
}

::testing::AssertionResult ThreadsFallTo(int pid, int count) {
    if (!ThreadsMeanTheReceiver()) return ::testing::AssertionSuccess();
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        std::optional<ProcessFigures> figures = FiguresOf(pid);
        // A process that is gone counts as a failure, not as one with no threads left; otherwise a
        // crash would pass.
        if (!figures) return ::testing::AssertionFailure() << "process " << pid << " has ended";
        if (figures->threads <= count) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure() << figures->threads << " threads still run, expected at most "
                                                 << count;
        }
        std::this_thread::sleep_for(5ms);
    }
}

namespace {

#if defined(__SANITIZE_THREAD__)
// GCC announces the sanitizer by a macro, Clang through __has_feature. The latter is asked in a
// nested #if, as a preprocessor without it could not parse the call.
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

int IdleThreads() { return kThreadSanitizer ? 6 : 5; }

bool ThreadSanitizerRuns() { return kThreadSanitizer; }

bool SanitizerRuns() { return kThreadSanitizer || kAddressSanitizer; }

bool ThreadsMeanTheReceiver() { return !UnderWine(); }

// Stricter than the thread check: a sanitizer's extra thread can be allowed for in IdleThreads(),
// its memory cannot be told apart.
bool MemoryMeansTheReceiver() { return !UnderWine() && !kThreadSanitizer && !kAddressSanitizer; }

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit) {
    ChildOptions options;
    options.program = program;
    options.arguments = arguments;
    ChildProcess tool(options);
    // Must come before Output(): it also waits for the end of the captured output. After a timeout
    // the output is what came before the kill.
    ExitResult exit = tool.WaitForExit(limit);
    return {exit, tool.Output()};
}

std::string SyslogLoadPath() { return SYSLOG_LOAD_PATH; }
std::string SequenceCheckPath() { return SEQUENCE_CHECK_PATH; }

std::string ResultField(const std::string& output, const std::string& key) {
    std::istringstream words(output);
    for (std::string word; words >> word;) {
        // The size is compared first so that the index stays inside the word. The '=' keeps key
        // "sent" from matching "sentinel=3", while "sent=120" gives "120".
        if (word.size() > key.size() && word.compare(0, key.size(), key) == 0 && word[key.size()] == '=') {
            return word.substr(key.size() + 1);
        }
    }
    return std::string();
}

std::uint16_t PortFromConsole(platform::testing::Fifo& fifo, std::string& console) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // Appended, not replaced, so that a message split over two reads is still found.
        console += fifo.ReadAvailable();
        std::size_t lead = console.find("an Port ");
        // Waits for the words behind the number too: text ending in "an Port 51" may be the
        // beginning of 5140.
        if (lead != std::string::npos && console.find("gestartet!\r\n\r\n", lead) != std::string::npos) {
            // 8 is the length of "an Port "; stoi stops at the first character that is no digit.
            return static_cast<std::uint16_t>(std::stoi(console.substr(lead + 8)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

int RefusalsToldFor(const std::string& console, const std::string& causes) {
    const std::string head = "  >>TCP-Verbindungen abgewiesen: ";
    const std::string tail = " seit der letzten Meldung (" + causes + ")\r\n";
    int total = 0;
    // Adds up all matching lines: a burst told as 350 and then 50 gives 400.
    for (std::size_t at = console.find(head); at != std::string::npos; at = console.find(head, at + 1)) {
        std::size_t digits = at + head.size();
        std::size_t end = console.find_first_not_of("0123456789", digits);
        // Skips a head without a number, and a number at the very end of the text, which may still
        // be growing. This also keeps `end` valid for the substr below, which would throw on npos.
        if (end == digits || end == std::string::npos) continue;
        // Compared up to the line end, so a line for other causes or one only half received does
        // not count.
        if (std::string_view(console).substr(end, tail.size()) != tail) continue;
        total += std::stoi(console.substr(digits, end - digits));
    }
    return total;
}

::testing::AssertionResult TellsOfRefusalsFor(const Receiver& receiver, const std::string& causes, int expected) {
    auto deadline = std::chrono::steady_clock::now() + RefusedConnectionsInterval() + kWait;
    while (std::chrono::steady_clock::now() < deadline && RefusalsToldFor(receiver.Output(), causes) < expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One snapshot serves both the count and the failure text, so the two cannot disagree while
    // the receiver keeps writing.
    const std::string output = receiver.Output();
    int told = RefusalsToldFor(output, causes);
    // The loop stops at `expected` or more; only here does a surplus fail.
    if (told == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "told of " << told << " refusals for (" << causes << "), not "
                                         << expected << ": " << output.substr(output.size() > 600 ? output.size() - 600 : 0);
}

}  // namespace e2e
