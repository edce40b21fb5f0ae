// Standard output, the receiver's only console. One writer thread owns it
// and writes what the others queue, in the order queued, each text whole;
// nothing but that thread ever waits for the console. The queue has a cap:
// a writer that can hold its sender back waits for room, one that cannot
// skips whole lines and the console says so when it has caught up.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class EInOutError;

namespace platform {

// What the console's queue holds at most: a whole group of the longest
// lines fits, so a writer that waits for room always gets it in the end.
constexpr std::size_t ConsoleQueueBytes = 32 * 1024 * 1024;

// Starts the writer thread; until then (and in tests that never start it)
// every text is written on the caller's thread. Throws std::system_error
// when no thread can be made.
void StartConsoleWriter();

// Called on the writer thread when a write fails, once for each failed
// text, with `goneForGood` when the console cannot take anything again (a
// pipe whose reader has closed): from then on queued text is dropped.
using ConsoleFailureHandler = std::function<void(const EInOutError& error, bool goneForGood)>;
void OnConsoleFailure(ConsoleFailureHandler handler);

// True once a write found the console gone for good: for a caller that
// could not be told by the handler then.
bool ConsoleGoneForGood();

// Writes `line` followed by CR LF after everything queued before it and
// waits until it has been written. Throws EInOutError when the write fails
// (a closed pipe is a failed write, never a killed process).
void WriteConsoleLine(std::string_view line);

// Like WriteConsoleLine, but without the CR LF: for texts that carry their
// own line ends (the error report). The text is the program's word to the
// operator, never a message: on a Windows console its characters are shown
// (see OperatorText.h); into a file or a pipe its bytes go as they are.
void WriteConsoleText(std::string_view text);

// Queues `line` and CR LF without waiting; skipped (and counted) when the
// queue has no room. For the stop's trace lines.
void QueueConsoleLine(std::string_view line);

// Queues `line` and CR LF for standard error and the console, without
// waiting and past the queue's cap: what the operator must hear of at run
// time, which its callers send seldom (once a change, once a minute), so
// that the few bytes cannot add up.
void QueueOperatorLine(std::string_view line);

enum class ConsoleRoom {
    Wait,           // the caller waits until its text fits
    SkipWhatDoesNotFit  // the caller never waits; what does not fit is skipped
};

// One writer's text on its way to the console. It is promised when made,
// so that a stop that closes the console waits for it; it is queued when
// it goes. Used by one thread.
class ConsoleText {
public:
    ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;
    // Queues what was appended and keeps the promise.
    ~ConsoleText();

    // False when the console was closed to new text before this one was
    // promised (the stop has begun): nothing of it will be shown.
    bool Promised() const noexcept { return promised_; }

    // Makes room for `bytes` more: with Wait as long as that takes, with
    // SkipWhatDoesNotFit as much as there is now. Gives the bytes granted.
    std::size_t Reserve(std::size_t bytes, ConsoleRoom room);

    // Where the text goes: append at most what was reserved, then end each
    // whole piece (a line and the trace lines behind it) with EndPiece.
    std::string& Bytes() noexcept { return bytes_; }
    void EndPiece();
    // Lines left out for want of room, told when the console has caught up.
    void Skip(std::size_t lines) noexcept { skipped_ += lines; }

private:
    bool promised_;
    std::size_t reserved_ = 0;
    std::size_t skipped_ = 0;
    std::string bytes_;
    std::vector<std::size_t> wholeEnds_;
};

// The stop: no text is promised from now on; waits until every promised
// text has been written, or until `deadline`. True when all was written.
bool CloseConsoleWithin(std::chrono::steady_clock::time_point deadline);

// Writes `text` to standard error, for what the operator must learn when
// standard output fails. Best effort: never throws.
void WriteErrorText(std::string_view text) noexcept;

// True when standard output takes every byte and shows none (/dev/null):
// writers may then skip making console text at all.
bool ConsoleDiscardsEverything();

}  // namespace platform
