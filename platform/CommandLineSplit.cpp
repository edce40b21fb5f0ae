/*
 * Splits a raw command line by moving one position through it: NextArgument reads an argument and
 * leaves the position behind it, and SplitCommandLine drops the first and collects the rest.
 */
#include "platform/CommandLineSplit.h"

namespace platform {
namespace {

bool IsSeparator(char character) {
    // Where char is signed, bytes from 128 up would be negative. Zero is no separator; it marks
    // the end.
    unsigned char code = static_cast<unsigned char>(character);
    return code >= 1 && code <= 32;
}

// Reads one argument starting at `position` and leaves `position` behind it.
std::string NextArgument(std::string_view line, std::size_t& position) {
    auto at = [&line](std::size_t index) { return index < line.size() ? line[index] : '\0'; };
    while (IsSeparator(at(position)) || (at(position) == '"' && at(position + 1) == '"')) {
        position += IsSeparator(at(position)) ? 1 : 2;
    }
    std::string argument;
    while (at(position) != '\0' && !IsSeparator(at(position))) {
        // Quotes may open inside an argument: a"b c"d gives ab cd. Without a closing quote the
        // argument runs to the end.
        if (at(position) == '"') {
            ++position;
            while (at(position) != '\0' && at(position) != '"') argument.push_back(line[position++]);
            if (at(position) != '\0') ++position;
        } else {
            argument.push_back(line[position++]);
        }
    }
    return argument;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::size_t position = 0;
    NextArgument(commandLine, position);  // the program's own name
    std::vector<std::string> result;
    for (;;) {
        std::string argument = NextArgument(commandLine, position);
        if (argument.empty()) break;
        result.push_back(std::move(argument));
    }
    return result;
}

}  // namespace platform
