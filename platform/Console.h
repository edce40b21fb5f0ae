// Standard output, the receiver's only console. Every line goes out whole:
// one process-wide lock is held around each line, so lines written by
// several threads never interleave.
#pragma once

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

// The lock that WriteConsoleLine takes. The end of the process takes it
// last and keeps it, so that no line is cut.
std::timed_mutex& ConsoleLock();

}  // namespace platform
