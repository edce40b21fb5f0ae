// The console's queue: standard output, the receiver's console, and
// standard error, the operator's second view. Each has one writer thread
// that owns it and writes what the others queue, in the order queued, each
// text whole. Every text reaches them through its output's queue; what
// differs is the room it gets:
// - message lines (a ConsoleText) wait for room (a connection's sender is
//   held back meanwhile) or skip whole lines (datagrams cannot be held
//   back); the console says how many it skipped once it has caught up;
// - the operator's lines have a small queue of their own on each output:
//   past it they are dropped, counted and told the same way, so neither a
//   flood of them nor a stalled output ever holds a writer;
// - the stop's few lines pass every cap.
// Only the start-up's lines and the error report wait until their text is
// written (a failure there is the start-up's error).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class EInOutError;

namespace console {

// What the console's queue holds of message lines at most: a whole group
// of the longest lines fits, so a writer that waits for room always gets
// it in the end.
constexpr std::size_t ConsoleQueueBytes = 32 * 1024 * 1024;

// What each output's queue holds of the operator's lines at most: a few
// hundred lines, far beyond what a minute of changes brings.
constexpr std::size_t OperatorQueueBytes = 64 * 1024;

// Starts the writer threads; until then (and in tests that never start
// them) every text is written on the caller's thread. Throws
// std::system_error when no thread can be made.
void StartConsoleWriter();

// Called on the console's writer thread when a write fails, once for each
// failed text, with `goneForGood` when the console cannot take anything
// again (a pipe whose reader has closed): from then on queued text is
// dropped.
using ConsoleFailureHandler = std::function<void(const EInOutError& error, bool goneForGood)>;
void OnConsoleFailure(ConsoleFailureHandler handler);

// True once a write found the console gone for good: for a caller that
// could not be told by the handler then.
bool ConsoleGoneForGood();

// The start-up's lines: `line` followed by CR LF, written after everything
// queued before it; the caller waits until it has been written. Throws
// EInOutError when the write fails (a closed pipe is a failed write, never
// a killed process).
void WriteConsoleLine(std::string_view line);

// The same for the program's word to the operator that carries its own
// line ends (the error report): on a Windows console its characters are
// shown (see OperatorText.h); into a file or a pipe its bytes go as they
// are. Waits until `deadline` at most: false when it was not written by
// then.
bool WriteConsoleText(std::string_view text,
                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// An operator's line (without its line end) for standard error and the
// console. Never waits: where an output's operator queue is full, the line
// is dropped there and counted.
void QueueOperatorLine(std::string_view line);

// The stop's lines and the last words before the process ends: queued for
// the console past every cap, also once the console is closed to messages.
// Its callers send a handful once.
void QueueStopLine(std::string_view line);

enum class ConsoleRoom {
    Wait,               // the caller waits until its text fits
    SkipWhatDoesNotFit  // the caller never waits; what does not fit is skipped
};

// One writer's message lines on their way to the console, queued together
// by Submit. Used by one thread.
class ConsoleText {
public:
    ConsoleText() = default;
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;
    // Submits what was not submitted yet.
    ~ConsoleText();

    // Makes room for `bytes`: with Wait as long as that takes, with
    // SkipWhatDoesNotFit as much as there is now. Gives the bytes granted:
    // none once the console is closed (the stop has begun) or shows nothing.
    std::size_t Reserve(std::size_t bytes, ConsoleRoom room);

    // Where the text goes: append about what was reserved, then end each
    // whole piece (a line and the trace lines behind it) with EndPiece.
    std::string& Bytes() noexcept { return bytes_; }
    void EndPiece();
    // Lines left out for want of room, told when the console has caught up.
    void Skip(std::size_t lines) noexcept { skipped_ += lines; }

    // Queues the whole pieces and gives the reserved room back; the text is
    // empty again. Never waits. Dropped once the console is closed.
    void Submit();

private:
    std::size_t reserved_ = 0;
    std::size_t skipped_ = 0;
    std::string bytes_;
    std::vector<std::size_t> wholeEnds_;
};

// The stop: no message text is taken from now on, and those waiting for
// room give up. The stop's lines still go.
void CloseConsole();

// Waits until both outputs have written everything queued, or until
// `deadline`. True when all was written.
bool DrainConsoleWithin(std::chrono::steady_clock::time_point deadline);

// Writes `text` to standard error, for what the operator must learn when
// standard output fails: through its writer once it runs (dropped when its
// queue is full), before that at once. Never throws.
void WriteErrorText(std::string_view text) noexcept;

}  // namespace console
