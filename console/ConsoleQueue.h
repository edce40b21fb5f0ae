// The queues of standard output (the console) and standard error: each has
// one writer thread that writes what others queue, in order, each text
// whole; a short text that the console takes without waiting, with nothing
// queued before it, its caller writes itself. Message lines wait for room
// (a connection's sender is held back) or skip whole lines (datagrams
// cannot be held back); the operator's lines have a small queue of their
// own, past which they are dropped, so neither a flood of them nor a
// stalled output holds a writer; the stop's few lines pass every cap. What
// was skipped or dropped is told once caught up.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class EInOutError;

namespace console {

// A whole group of the longest lines fits, so a writer that waits for room
// always gets it in the end.
constexpr std::size_t ConsoleQueueBytes = 32 * 1024 * 1024;

// A few hundred operator lines, far beyond what a minute of changes brings.
constexpr std::size_t OperatorQueueBytes = 64 * 1024;

// Starts the writer threads; until then (and in tests that never start
// them) every text is written on the caller's thread. Throws
// std::system_error when no thread can be made.
void StartConsoleWriter();

// Called on the console's writer thread for each failed text;
// `goneForGood` when the console cannot take anything again (a pipe whose
// reader has closed): from then on queued text is dropped.
using ConsoleFailureHandler = std::function<void(const EInOutError& error, bool goneForGood)>;
void OnConsoleFailure(ConsoleFailureHandler handler);

// For a caller that the handler could not tell then.
bool ConsoleGoneForGood();

// The start-up's lines: `line` and CR LF, after everything queued before;
// waits until written. Throws EInOutError when the write fails (a closed
// pipe is a failed write, never a killed process).
void WriteConsoleLine(std::string_view line);

// The same for a text with its own line ends (the error report); a console
// that shows characters gets its characters (see OperatorText.h). False
// when not written by `deadline`.
bool WriteConsoleText(std::string_view text,
                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// An operator's line (without its line end) for standard error and the
// console. Never waits: where an operator queue is full, it is dropped.
void QueueOperatorLine(std::string_view line);

// The stop's few lines: queued for the console past every cap, also once
// it is closed to messages.
void QueueStopLine(std::string_view line);

enum class ConsoleRoom {
    Wait,               // the caller waits until its text fits
    SkipWhatDoesNotFit  // the caller never waits; what does not fit is skipped
};

// One writer's message lines, queued together by Submit. Used by one
// thread.
class ConsoleText {
public:
    ConsoleText() = default;
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;
    // Submits what was not submitted yet.
    ~ConsoleText();

    // Gives the bytes of room granted: none once the console is closed (the
    // stop has begun) or shows nothing.
    std::size_t Reserve(std::size_t bytes, ConsoleRoom room);

    // Append about what was reserved; end each whole piece (a line and its
    // trace lines) with EndPiece.
    std::string& Bytes() noexcept { return bytes_; }
    void EndPiece();
    // One past each whole piece's last byte.
    std::span<const std::size_t> PieceEnds() const noexcept { return wholeEnds_; }
    // Takes the pieces from `piece` on back out.
    void DropPiecesFrom(std::size_t piece);
    // Lines left out for want of room, told when the console has caught up.
    void Skip(std::size_t lines) noexcept { skipped_ += lines; }

    // Queues the whole pieces and gives the reserved room back. Never waits.
    void Submit();

private:
    std::size_t reserved_ = 0;
    std::size_t skipped_ = 0;
    std::string bytes_;
    std::vector<std::size_t> wholeEnds_;
};

// The stop: no message text is taken from now on; those waiting for room
// give up.
void CloseConsole();

// True when both outputs wrote everything queued before `deadline`.
bool DrainConsoleWithin(std::chrono::steady_clock::time_point deadline);

// For what the operator must learn when standard output fails; dropped
// when the queue is full.
void WriteErrorText(std::string_view text) noexcept;

}  // namespace console
