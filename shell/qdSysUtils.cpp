#include "shell/qdSysUtils.h"

#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "program/CommandLine.h"

std::int32_t CmdLineSwitchIndex(std::string_view name, std::string_view leadCharacters, bool ignoreCase) {
    for (int index = 1; index <= ParamCount(); ++index) {
        std::string argument = ParamStr(index);
        if (argument.empty()) continue;
        if (!leadCharacters.empty() && leadCharacters.find(argument[0]) == std::string_view::npos) continue;
        std::string_view rest = std::string_view(argument).substr(1);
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

}  // namespace

std::int32_t StrToInt(const std::string& text) {
    std::size_t position = 0;
    while (position < text.size() && text[position] == ' ') ++position;
    std::string_view rest = std::string_view(text).substr(position);

    std::size_t prefix = 0;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        prefix = 1;
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        prefix = 2;
    }
    if (prefix > 0) {
        std::string_view digits = rest.substr(prefix);
        if (digits.empty()) NotAnInteger(text);
        std::uint64_t value = 0;
        for (char character : digits) {
            int digit = HexDigit(character);
            if (digit < 0) NotAnInteger(text);
            value = value * 16 + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFFull) NotAnInteger(text);  // more than eight significant digits
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) NotAnInteger(text);
    std::int64_t value = 0;
    for (char character : rest) {
        if (character < '0' || character > '9') NotAnInteger(text);
        value = value * 10 + (character - '0');
        if (value > 2147483648LL) NotAnInteger(text);
    }
    if (negative) value = -value;
    if (value > 2147483647LL) NotAnInteger(text);
    return static_cast<std::int32_t>(value);
}
