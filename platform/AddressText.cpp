#include "platform/AddressText.h"

#include <algorithm>
#include <cstddef>

namespace platform::address_text {
namespace {

// By hand rather than through the C library's formatters: this runs for
// every datagram, and they format through sprintf.
void AppendDecimal(std::string& out, unsigned value) {
    char digits[10];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (length > 0) out += digits[--length];
}

// A 16-bit group in lower-case hexadecimal without leading zeros.
void AppendGroup(std::string& out, unsigned group) {
    static constexpr char Digits[] = "0123456789abcdef";
    int shift = 12;
    while (shift > 0 && (group >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += Digits[(group >> shift) & 0xF];
}

bool Ipv4Mapped(const Ipv6Bytes& address) {
    return std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t byte) { return byte == 0; }) &&
           address[10] == 0xFF && address[11] == 0xFF;
}

// fe80::/10
bool LinkLocal(const Ipv6Bytes& address) { return address[0] == 0xFE && (address[1] & 0xC0) == 0x80; }

}  // namespace

std::string ZoneNumber(std::uint32_t scopeId) { return std::to_string(scopeId); }

std::string Ipv4Text(std::uint32_t address) {
    std::string text;
    text.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        AppendDecimal(text, (address >> shift) & 0xFF);
        if (shift > 0) text += '.';
    }
    return text;
}

std::string Ipv6Text(const Ipv6Bytes& address, std::uint32_t scopeId, ZoneNamer zoneName) {
    if (Ipv4Mapped(address)) {
        return Ipv4Text(static_cast<std::uint32_t>(address[12]) << 24 | static_cast<std::uint32_t>(address[13]) << 16 |
                        static_cast<std::uint32_t>(address[14]) << 8 | address[15]);
    }
    unsigned groups[8];
    for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]);

    // RFC 5952: "::" takes the longest run of two or more zero groups, the
    // first of equally long ones; a lone zero group stays "0".
    std::size_t runStart = 8, runLength = 0;
    for (std::size_t i = 0, length = 0; i < 8; ++i) {
        length = groups[i] == 0 ? length + 1 : 0;
        if (length >= 2 && length > runLength) {
            runStart = i + 1 - length;
            runLength = length;
        }
    }

    std::string text = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == runStart) text += "::";
        if (i >= runStart && i < runStart + runLength) continue;
        if (i > 0 && i != runStart + runLength) text += ':';
        AppendGroup(text, groups[i]);
    }
    if (scopeId != 0 && LinkLocal(address)) {
        text += '%';
        std::string zone = zoneName != nullptr ? zoneName(scopeId) : std::string();
        text += zone.empty() ? ZoneNumber(scopeId) : zone;
    }
    text += ']';
    return text;
}

}  // namespace platform::address_text
