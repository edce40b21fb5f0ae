// Standard output, the receiver's only console. Every line goes out whole:
// one process-wide lock is held around each line, so lines written by
// several threads never interleave.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>

namespace platform {

// Writes `line` followed by CR LF to standard output under the console lock,
// handing all bytes to the operating system before it returns. Throws
// EInOutError when the write fails (a closed pipe is a failed write, never
// a killed process).
void WriteConsoleLine(std::string_view line);

// Like WriteConsoleLine, but without the CR LF: for texts that carry their
// own line ends (the error report). The text is the program's word to the
// operator, never a message: on a Windows console its characters are shown
// (see OperatorText.h); into a file or a pipe its bytes go as they are.
void WriteConsoleText(std::string_view text);

// Writes `bytes` unchanged (lines that carry their own CR LF, as many as a
// group of messages gives) under the console lock, in as few system calls
// as standard output takes. Throws EInOutError when the write fails.
void WriteConsoleBytes(std::string_view bytes);

// Writes `line` and CR LF as WriteConsoleLine does, but waits at most
// `bound` for the console lock and for the console to take bytes: the
// stop's trace lines, which a stalled terminal or pipe must not hold up.
// False when the line was given up; throws EInOutError when the write fails.
bool WriteConsoleLineWithin(std::string_view line, std::chrono::milliseconds bound);

// The console held for one writer from its creation until it goes: a
// writer that must show its lines before anyone else may end the process
// takes it while still holding its other locks, then writes.
class ConsoleReservation {
public:
    // Waits as long as the console is held.
    ConsoleReservation();
    // Waits at most `bound` for the console; Held() tells whether it came.
    explicit ConsoleReservation(std::chrono::milliseconds bound);
    ConsoleReservation(const ConsoleReservation&) = delete;
    ConsoleReservation& operator=(const ConsoleReservation&) = delete;
    bool Held() const noexcept { return guard_.owns_lock(); }
    // Writes `bytes` unchanged, as WriteConsoleBytes does. `wholeEnds`, in
    // rising order, are where the pieces of `bytes` end (lines, or lines
    // with their trace lines): when standard output is a regular file, a
    // write that fails part way is taken back to the last whole piece, so
    // the next text does not glue onto a cut one. Without them the whole
    // text is one piece.
    void Write(std::string_view bytes, std::span<const std::size_t> wholeEnds = {});

private:
    std::unique_lock<std::timed_mutex> guard_;
};

// Writes `text` to standard error, for what the operator must learn when
// standard output fails. Best effort: never throws.
void WriteErrorText(std::string_view text) noexcept;

// True when standard output takes every byte and shows none (/dev/null):
// writers may then skip making console text at all.
bool ConsoleDiscardsEverything();

}  // namespace platform
