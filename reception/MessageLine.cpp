#include "reception/MessageLine.h"

void BuildMessageLine(std::string& line, std::string_view peerAddress, std::int32_t peerPort,
                      std::string_view text, const platform::LocalDateTime* stamp) {
    line.clear();
    AppendMessageLine(line, peerAddress, peerPort, text, stamp);
}

void AppendMessageLine(std::string& line, std::string_view peerAddress, std::int32_t peerPort,
                       std::string_view text, const platform::LocalDateTime* stamp) {
    line.reserve(line.size() + peerAddress.size() + text.size() + 48);
    line += "<<";
    line += peerAddress;
    line += ':';
    char digits[12];
    int length = 0;
    std::uint32_t port = static_cast<std::uint32_t>(peerPort);
    do {
        digits[length++] = static_cast<char>('0' + port % 10);
        port /= 10;
    } while (port > 0);
    while (length > 0) line += digits[--length];
    if (stamp != nullptr) {
        line += ' ';
        platform::AppendDateText(line, *stamp);
        line += ' ';
        platform::AppendTimeText(line, *stamp);
    }
    line += ">> |";
    line += text;
}
