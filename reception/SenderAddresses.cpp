/*
 * Turns the address text an operator types into 16 bytes and checks a sender's bytes against a
 * list of prefixes. AllowedSenders::Parse cuts the list at its commas, ParsePrefix parts address
 * and length, and ParseAddress picks the IPv4 or IPv6 parser. IPv4 ends up behind ::ffff:, so
 * Contains compares bytes without asking for the family. The parsers answer bad text with false,
 * which AllowedSenders::Parse turns into an exception.
 */
#include "reception/SenderAddresses.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/Exceptions.h"

namespace {

// A decimal number without sign and without leading zeros, at most
// `maximum`; false otherwise.
bool ParseDecimal(std::string_view text, int maximum, int& value) {
    // At most three digits keep the sum below 1000, so it cannot overflow. "0" passes, "010" does
    // not: other programs may read it as octal.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= maximum;
}

// Four dotted parts into `bytes` (network order).
bool ParseDottedQuad(std::string_view text, std::uint8_t* bytes) {
    for (int part = 0; part < 4; ++part) {
        // The last part takes the whole rest, so a fifth one lands in it ("4.5" of 1.2.3.4.5) and
        // ParseDecimal refuses the dot.
        std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        int value;
        if (!ParseDecimal(text.substr(0, dot), 255, value)) return false;
        bytes[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return true;
}

// The 16-bit groups of one side of "::" (or of a whole address without
// it); a dotted IPv4 tail, where allowed, counts as two groups.
bool ParseGroups(std::string_view text, bool tailAllowed, std::vector<std::uint16_t>& groups) {
    // An empty side adds no groups, as on the left of "::1"; a whole address that is empty fails
    // on the count of 8 in ParseIpv6.
    if (text.empty()) return true;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && tailAllowed && group.find('.') != std::string_view::npos) {
            std::uint8_t quad[4];
            if (!ParseDottedQuad(group, quad)) return false;
            groups.push_back(static_cast<std::uint16_t>(quad[0] << 8 | quad[1]));
            groups.push_back(static_cast<std::uint16_t>(quad[2] << 8 | quad[3]));
            return true;
        }
        // Four hex digits fill 16 bits. A stray colon, as at the end of "1:2:", shows up as an
        // empty group.
        if (group.empty() || group.size() > 4) return false;
        unsigned value = 0;
        const char* groupEnd = group.data() + group.size();
        // from_chars stops at the first character that is no hex digit, so it must have reached
        // the end of the group.
        if (std::from_chars(group.data(), groupEnd, value, 16).ptr != groupEnd) return false;
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) return true;
        text.remove_prefix(colon + 1);
    }
}

bool ParseIpv6(std::string_view text, AddressBytes& address) {
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!ParseGroups(text, true, head) || head.size() != 8) return false;
    } else {
        std::string_view after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos) return false;
        // "::" stands for one group of zeros at least.
        if (!ParseGroups(text.substr(0, gap), false, head) || !ParseGroups(after, true, tail) ||
            head.size() + tail.size() > 7) {
            return false;
        }
    }
    address = AddressBytes{};
    auto place = [&address](const std::vector<std::uint16_t>& groups, std::size_t first) {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            address[2 * (first + i)] = static_cast<std::uint8_t>(groups[i] >> 8);
            address[2 * (first + i) + 1] = static_cast<std::uint8_t>(groups[i]);
        }
    };
    place(head, 0);
    place(tail, 8 - tail.size());
    return true;
}

std::string_view WithoutBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool ParseAddress(std::string_view text, AddressBytes& address) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        return ParseIpv6(text.substr(1, text.size() - 2), address);
    }
    if (text.find(':') != std::string_view::npos) return ParseIpv6(text, address);
    // Written before the parts are checked: after false, `address` may hold half a result.
    address = AddressBytes{};
    address[10] = address[11] = 0xff;  // ::ffff:a.b.c.d
    return ParseDottedQuad(text, address.data() + 12);
}

bool AddressPrefix::Contains(const AddressBytes& sender) const {
    const int whole = length / 8;
    if (!std::equal(address.begin(), address.begin() + whole, sender.begin())) return false;
    const int rest = length % 8;
    return rest == 0 || (sender[whole] & static_cast<std::uint8_t>(0xff << (8 - rest))) == address[whole];
}

bool ParsePrefix(std::string_view text, AddressPrefix& prefix) {
    std::size_t slash = text.find('/');
    std::string_view address = text.substr(0, slash);
    if (!ParseAddress(address, prefix.address)) return false;
    // The length counts the bits of the family the address is written in.
    const int bits = address.find(':') == std::string_view::npos ? 32 : 128;
    int length = bits;
    if (slash != std::string_view::npos && !ParseDecimal(text.substr(slash + 1), bits, length)) return false;
    prefix.length = 128 - bits + length;
    // Contains masks the sender's byte but not the prefix's own, so host bits left here would keep
    // the prefix from matching.
    for (int bit = prefix.length; bit < 128; ++bit) {
        prefix.address[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    }
    return true;
}

AllowedSenders AllowedSenders::Parse(std::string_view list) {
    AllowedSenders senders;
    for (;;) {
        std::size_t comma = list.find(',');
        std::string_view entry = WithoutBlanks(list.substr(0, comma));
        AddressPrefix prefix;
        // An empty list or a trailing comma gives an empty entry, which fails too: a list that is
        // returned holds at least one prefix.
        if (!ParsePrefix(entry, prefix)) {
            throw EConvertError("'" + std::string(entry) + "' ist keine gültige Adresse und kein gültiges Netz.");
        }
        senders.prefixes_.push_back(prefix);
        if (comma == std::string_view::npos) return senders;
        list.remove_prefix(comma + 1);
    }
}

bool AllowedSenders::Allows(const AddressBytes& sender) const {
    return std::any_of(prefixes_.begin(), prefixes_.end(),
                       [&sender](const AddressPrefix& prefix) { return prefix.Contains(sender); });
}
