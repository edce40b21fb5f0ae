/*
 * Appends to the caller's string without clearing it, so that many lines can gather in one buffer.
 */
#include "reception/MessageLine.h"

#include <charconv>

void AppendPeerHead(std::string& out, std::string_view peerAddress, std::int32_t peerPort) {
    out += "<<";
    out += peerAddress;
    out += ':';
    char digits[12];
    // Twelve bytes hold the ten digits of the largest 32-bit value; a negative port prints
    // unsigned, -1 as 4294967295.
    out.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(peerPort)).ptr);
}

void AppendMessageLine(std::string& line, std::string_view peerHead, std::string_view text,
                       const platform::LocalDateTime* stamp) {
    line.reserve(line.size() + peerHead.size() + text.size() + 48);
    line += peerHead;
    if (stamp != nullptr) {
        line += ' ';
        AppendDateText(line, *stamp);
        line += ' ';
        AppendTimeText(line, *stamp);
    }
    line += ">> |";
    line += text;
}
