// Standard output as each system writes it, under the lock that the
// portable console (Console.cpp) puts around every text. For platform/ only.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace platform {
namespace console_device {

// Writes every byte of `bytes`. When standard output is a file on disk, a
// write that fails part way is taken back to the last of `wholeEnds` (see
// ConsoleReservation::Write). Throws EInOutError when the write fails.
void Write(std::string_view bytes, std::span<const std::size_t> wholeEnds);

// Writes the program's word to the operator: characters on a Windows
// console, bytes everywhere else. Throws EInOutError when the write fails.
void WriteOperatorText(std::string_view text);

// True when standard output takes a short line without blocking within
// `bound`; where the system cannot tell, true.
bool HasRoomWithin(std::chrono::milliseconds bound);

}  // namespace console_device

// The end of the process: takes the console lock for good, waiting at most
// `bound`, so that no line is cut by the end.
bool HoldConsoleToTheEnd(std::chrono::milliseconds bound);

}  // namespace platform
