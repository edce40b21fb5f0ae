#include "reception/MessageLine.h"

#include <charconv>

void AppendMessageLine(std::string& line, std::string_view peerAddress, std::int32_t peerPort,
                       std::string_view text, const platform::LocalDateTime* stamp) {
    line.reserve(line.size() + peerAddress.size() + text.size() + 48);
    line += "<<";
    line += peerAddress;
    line += ':';
    char digits[12];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(peerPort)).ptr);
    if (stamp != nullptr) {
        line += ' ';
        AppendDateText(line, *stamp);
        line += ' ';
        AppendTimeText(line, *stamp);
    }
    line += ">> |";
    line += text;
}
