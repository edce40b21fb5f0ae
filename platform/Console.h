// Standard output, the receiver's only console. Every line goes out whole:
// one process-wide lock is held around each line, so lines written by
// several threads never interleave.
#pragma once

#include <chrono>
#include <mutex>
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

// The console held for one writer from its creation until it goes: a
// writer that must show its lines before anyone else may end the process
// takes it while still holding its other locks, then writes.
class ConsoleReservation {
public:
    // Waits as long as the console is held.
    ConsoleReservation();
    // Waits at most `patience`; Held() tells whether the console was had.
    explicit ConsoleReservation(std::chrono::milliseconds patience);
    ConsoleReservation(const ConsoleReservation&) = delete;
    ConsoleReservation& operator=(const ConsoleReservation&) = delete;
    bool Held() const { return lock_.owns_lock(); }
    // Writes `bytes` unchanged, as WriteConsoleBytes does.
    void Write(std::string_view bytes);

private:
    std::unique_lock<std::timed_mutex> lock_;
};

// True when standard output takes every byte and shows none (/dev/null):
// writers may then skip making console text at all.
bool ConsoleDiscardsEverything();

// The lock that WriteConsoleLine takes. The end of the process takes it
// last and keeps it, so that no line is cut.
std::timed_mutex& ConsoleLock();

}  // namespace platform
