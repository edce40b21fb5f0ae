// Standard output and standard error as each system writes them, for the
// console's writer threads (console/ConsoleQueue.cpp), one text at a time. Every
// call may come from any thread; the callers keep two writes to one output
// apart.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::console_device {

// Writes as much of `bytes` to standard output as it takes, waiting for
// one that was left in non-blocking mode as for any other. Gives how many
// went out; `failure` gets 0, or the mapped error code of the failure.
std::size_t WriteSome(std::string_view bytes, int& failure) noexcept;

// Takes the last `count` bytes written to standard output back out where
// standard output is a file on disk; a pipe, a terminal or a console keeps
// them. Best effort.
void TakeBack(std::size_t count) noexcept;

// On a Windows console, which shows characters, not bytes: writes `text`
// (the program's word to the operator, see OperatorText.h) as characters
// and gives true; throws EInOutError when that fails. Everywhere else
// gives false, and the caller writes the bytes.
bool WriteCharacters(std::string_view text);

// Writes every byte to standard error, as well as it can: never throws.
void WriteError(std::string_view text) noexcept;

// True when standard output takes every byte and shows none (/dev/null).
bool DiscardsEverything();

}  // namespace platform::console_device
