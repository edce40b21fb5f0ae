// What the load, hostile-input and machine-fault runs share beyond the
// end-to-end helpers: the receiver's memory and threads as the kernel counts
// them, and the bench tools as programs run to their end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/Fifo.h"

namespace e2e {

// Resident memory (KiB) and threads of a running process, from /proc.
struct ProcessFigures {
    long peakKiB = 0;     // VmHWM: the most it ever held
    long currentKiB = 0;  // VmRSS
    int threads = 0;
};
std::optional<ProcessFigures> FiguresOf(int pid);

// Far above what the receiver needs under any load here (tens of MiB), far
// below what a leak or an unbounded buffer reaches.
inline constexpr long kMemoryBoundKiB = 200 * 1024;

// Passes when the peak resident memory of the process stays below the bound;
// the figures go into the test's output either way. Where the figures are
// not the receiver's (MemoryMeansTheReceiver), it passes without a look.
::testing::AssertionResult PeakMemoryBelow(int pid, long boundKiB = kMemoryBoundKiB);

// Waits until the process runs at most `count` threads: the connection
// threads of closed connections have ended. Where the figures are not the
// receiver's (ThreadsMeanTheReceiver), it passes at once.
::testing::AssertionResult ThreadsFallTo(int pid, int count);

// The receiver's own threads while it serves no connection: the main
// thread, the thread that waits for the control events, the writers of
// standard output and standard error, and the listener's (and
// ThreadSanitizer's own thread in a build with it).
int IdleThreads();

// Whether the receiver and the tests run under ThreadSanitizer, which
// adds a thread of its own.
bool ThreadSanitizerRuns();
// Whether the receiver runs under a sanitizer, whose runtime must come
// first: a library preloaded into it (the fast clock) cannot.
bool SanitizerRuns();

// How long the receiver waits at least between two lines about refused
// connections.
inline constexpr std::chrono::seconds RefusedConnectionsInterval() { return std::chrono::seconds(60); }

// The number of refused connections the operator has been told of in
// `console`, in lines whose parenthesis is `causes` ("keine Deskriptoren
// frei"): a burst comes in one line, or in two a minute apart when the
// second's tick falls into it.
int RefusalsToldFor(const std::string& console, const std::string& causes);
// Waits until the operator has been told of `expected` refusals for `causes`
// in all (at most a minute and the usual wait), then checks that it is
// exactly that many.
::testing::AssertionResult TellsOfRefusalsFor(const Receiver& receiver, const std::string& causes, int expected);

// Whether the figures of /proc are the receiver's. Under Wine the process
// started is Wine's, with Wine's own threads and memory. A sanitizer's
// shadow memory comes on top of the receiver's (the test program is built
// with the same sanitizer as the receiver).
bool ThreadsMeanTheReceiver();
bool MemoryMeansTheReceiver();

// A program run to its end with its output captured.
struct ToolRun {
    ExitResult exit;
    std::string output;
};
ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit);

// The bench tools built beside the receiver.
std::string SyslogLoadPath();
std::string SequenceCheckPath();

// One "key=value" of a tool's result line; empty when it is not there.
std::string ResultField(const std::string& output, const std::string& key);

// Reads the receiver's console from `fifo` until its start message; gives
// the port it names, or 0.
std::uint16_t PortFromConsole(platform::testing::Fifo& fifo, std::string& console);

}  // namespace e2e
