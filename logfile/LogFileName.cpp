/*
 * Turns the protocol file's name pattern into the name for one date by plain text work, touching
 * no disk and keeping no state.
 */
#include "logfile/LogFileName.h"

#include "platform/Files.h"

std::string DirectoryPart(std::string_view name) {
    for (std::size_t index = name.size(); index > 0; --index) {
        // `index` is one past the character tested, so the unsigned count ends at 0 without
        // wrapping and the delimiter is kept: "logs/P*" matches at 5 and gives "logs/".
        if (platform::IsPathDelimiter(name[index - 1])) return std::string(name.substr(0, index));
    }
    return std::string();
}

namespace {

// An extension is the text from the last point on, unless a path delimiter
// follows that point.
bool HasExtension(std::string_view name) {
    for (std::size_t index = name.size(); index > 0; --index) {
        char character = name[index - 1];
        // A point at the very end counts too, so "P." gets no ".LOG".
        if (character == '.') return true;
        if (platform::IsPathDelimiter(character)) return false;
    }
    return false;
}

}  // namespace

std::string LogFileNameForDate(std::string_view name, std::string_view dateText) {
    std::string result;
    LogFileNameForDate(result, name, dateText);
    return result;
}

void LogFileNameForDate(std::string& result, std::string_view name, std::string_view dateText) {
    // Cleared before `name` and `dateText` are read, so neither may view `result`'s own text.
    result.clear();
    for (char character : name) {
        if (character != '*') {
            result += character;
            continue;
        }
        for (char dateCharacter : dateText) {
            // "logs/P*" with "05.03.2024" becomes "logs/P05032024", then gets ".LOG".
            if (dateCharacter != '.') result += dateCharacter;
        }
    }
    if (!HasExtension(name)) result += ".LOG";
}
