/*
 * Finds switches among the command-line arguments and turns the text after them into numbers. A
 * caller takes the position from the lookup and reads the switch's value at the next one. The
 * conversion strips blanks, prefix and sign itself, then leaves the digits and the range check to
 * one shared helper, which throws on bad input.
 */
#include "shell/qdSysUtils.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "program/CommandLine.h"

std::int32_t CmdLineSwitchIndex(std::string_view name, std::string_view leadCharacters, bool ignoreCase) {
    for (int index = 1; index <= ParamCount(); ++index) {
        std::string argument = ParamStr(index);
        // An empty argument has no first character for the tests below to read.
        if (argument.empty()) continue;
        if (!leadCharacters.empty() && leadCharacters.find(argument[0]) == std::string_view::npos) continue;
        std::string_view rest = std::string_view(argument).substr(1);
        // The whole rest must match, so "-p514" is not the switch "p".
        if (ignoreCase ? platform::SameTextIgnoringCase(rest, name) : platform::SameText(rest, name)) return index;
    }
    return -1;
}

namespace {

int HexDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

[[noreturn]] void NotAnInteger(const std::string& text) {
    throw EConvertError("'" + text + "' ist kein gültiger Integerwert");
}

// The value of `digits` in `base`, at most `limit`, which is checked at
// every digit so that no text can overflow; else `text` is refused.
std::uint64_t DigitsValue(std::string_view digits, int base, std::uint64_t limit, const std::string& text) {
    if (digits.empty()) NotAnInteger(text);
    std::uint64_t value = 0;
    for (char character : digits) {
        int digit = HexDigit(character);
        // HexDigit also accepts letters, so the base check is what refuses "1A" as a decimal.
        if (digit < 0 || digit >= base) NotAnInteger(text);
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > limit) NotAnInteger(text);
    }
    return value;
}

}  // namespace

std::int32_t StrToInt(const std::string& text) {
    std::string_view rest(text);
    // A text of blanks only becomes empty here and is refused by DigitsValue.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));

    std::size_t prefix = 0;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        prefix = 1;
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        prefix = 2;
    }
    // At most eight significant hexadecimal digits, read as the bits of a
    // 32-bit value.
    if (prefix > 0) return static_cast<std::int32_t>(DigitsValue(rest.substr(prefix), 16, 0xFFFFFFFF, text));

    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    // The negative limit is one higher, so "-2147483648" passes and "2147483648" throws; 64 bits
    // let the negation happen without overflow.
    const auto value = static_cast<std::int64_t>(DigitsValue(rest, 10, negative ? 2147483648 : 2147483647, text));
    return static_cast<std::int32_t>(negative ? -value : value);
}
