// Standard output and standard error as each system writes them, for the
// console's writer threads (console/ConsoleQueue.cpp), one text at a time. Every
// call may come from any thread; the callers keep two writes to one output
// apart.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace platform {
namespace console_device {

// Writes as much of `bytes` to standard output as it takes, waiting for
// one that was left in non-blocking mode as for any other. Gives how many
// went out; `failure` gets 0, or the mapped error code of the failure.
std::size_t WriteSome(std::string_view bytes, int& failure) noexcept;

// Takes the last `count` bytes written to standard output back out where
// standard output is a file on disk; a pipe, a terminal or a console keeps
// them. Best effort.
void TakeBack(std::size_t count) noexcept;

// True when standard output shows characters, not bytes: a Windows
// console. Files, pipes and every POSIX terminal take bytes.
bool ShowsCharacters();

// The characters of the legacy code page's bytes 0x80 to 0xFF.
using UpperHalf = std::array<char16_t, 128>;

// The system's legacy code page, in which it hands over arguments and
// paths; owned by this layer for the process' life. Windows only, where
// ShowsCharacters can be true; elsewhere all zero.
const UpperHalf& LegacyCodePage();

// Writes `text` as characters to a standard output that ShowsCharacters.
// Throws EInOutError when that fails.
void WriteCharacters(std::u16string_view text);

// Writes every byte to standard error, as well as it can: never throws.
void WriteError(std::string_view text) noexcept;

// True when standard output takes every byte and shows none (/dev/null).
bool DiscardsEverything();

}  // namespace console_device

using console_device::UpperHalf;

}  // namespace platform
