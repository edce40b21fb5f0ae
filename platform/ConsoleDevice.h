// Standard output and standard error as each system writes them. Any
// thread; the callers keep two writes to one output apart.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace platform {
namespace console_device {

// As OutputFile::WriteSome, waiting for a standard output that was left
// in non-blocking mode as for any other.
std::size_t WriteSome(std::string_view bytes, int& failure) noexcept;

// All of `bytes` where standard output takes them at once without waiting
// (a pipe with room, for a text no longer than the pipe writes whole);
// otherwise false and nothing written: it would wait, cannot tell, or
// fails, and a WriteSome is to follow.
bool WriteAtOnce(std::string_view bytes) noexcept;
// Opens what WriteAtOnce writes through, so that the process's descriptors
// stay as they are once messages arrive.
void PrepareWritesAtOnce() noexcept;

// As OutputFile::TakeBack where standard output is a file on disk.
void TakeBack(std::size_t count) noexcept;

// A Windows console; files, pipes and every POSIX terminal take bytes.
bool ShowsCharacters();

// The characters of bytes 0x80 to 0xFF.
using UpperHalf = std::array<char16_t, 128>;

// The code page in which the system hands over arguments and paths; all
// zero where ShowsCharacters is never true.
const UpperHalf& LegacyCodePage();

// To a standard output that ShowsCharacters. Throws EInOutError.
void WriteCharacters(std::u16string_view text);

// As well as it can.
void WriteError(std::string_view text) noexcept;

// True when standard output takes every byte and shows none (/dev/null).
bool DiscardsEverything();

}  // namespace console_device

using console_device::UpperHalf;

}  // namespace platform
