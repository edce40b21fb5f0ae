// Switch lookup and the number conversion of switch arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The lead characters of a switch.
inline constexpr std::string_view SwitchChars = "-/";

// The position (1 to ParamCount) of the first argument that is `name`, whole,
// behind one of `leadCharacters` (any when empty); -1 when none is.
std::int32_t CmdLineSwitchIndex(std::string_view name, std::string_view leadCharacters, bool ignoreCase);

// Converts a whole text to a 32-bit signed integer: blanks before it, then
// an optional sign and decimal digits, or "$", "x", "X", "0x" or "0X" and at
// most eight significant hexadecimal digits. Throws EConvertError.
std::int32_t StrToInt(const std::string& text);
