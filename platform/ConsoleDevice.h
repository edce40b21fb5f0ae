// Standard output and standard error as each system writes them, for the
// outputs' writers (Console.cpp), which put one text at a time through
// them. For platform/ only.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {
namespace console_device {

// Writes every byte of `bytes`, waiting for a standard output that was left
// in non-blocking mode as for any other. When standard output is a file on
// disk, a write that fails part way is taken back to the last of
// `wholeEnds` (in rising order, where the text's whole pieces end; none:
// the whole text is one piece), so the next text does not glue onto a cut
// one. Throws EInOutError when the write fails.
void Write(std::string_view bytes, std::span<const std::size_t> wholeEnds);

// Writes the program's word to the operator: characters on a Windows
// console, bytes everywhere else. Throws EInOutError when the write fails.
void WriteOperatorText(std::string_view text);

// Writes every byte to standard error, as well as it can: never throws.
void WriteError(std::string_view text) noexcept;

}  // namespace console_device
}  // namespace platform
