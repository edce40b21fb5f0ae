// The characters of an operator text, for a console that shows characters
// rather than bytes. Such a text mixes the program's own German words in
// UTF-8 with what the system hands over (arguments, the program file's
// path) in its legacy code page. Message bytes never pass through here.
#pragma once

#include <string>
#include <string_view>

#include "platform/ConsoleDevice.h"

namespace console {

// Reads `text` as UTF-16: every valid UTF-8 sequence as the character it
// encodes, every other byte by `legacy` (bytes below 0x80 as ASCII). Legacy
// bytes that happen to form valid UTF-8 are read as UTF-8; in the Western
// code page that takes an accented capital or "ß" right before a sign such
// as "€" or "°", which names and German words do not hold.
std::u16string OperatorTextCharacters(std::string_view text, const platform::UpperHalf& legacy);

}  // namespace console
