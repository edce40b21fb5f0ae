// Address literals and prefixes as the operator types them for -bind and
// -allow, and whether a sender is allowed. Text and bytes only: the same on
// every platform, testable without a socket.
#pragma once

#include <string_view>
#include <vector>

#include "platform/Sockets.h"

// IPv4 is held IPv4-mapped (::ffff:a.b.c.d), as a dual-stack socket shows
// IPv4 senders: one comparison serves every sender.
using platform::AddressBytes;

// An IPv4 literal in dotted decimal (four parts, each 0 to 255, without
// leading zeros) or an IPv6 literal (RFC 4291 text, "::" and a dotted IPv4
// tail included), the IPv6 one with or without brackets. No zone ("%eth0"),
// no host names. False when `text` is none of these.
bool ParseAddress(std::string_view text, AddressBytes& address);

// An address with the count of its leading bits that matter.
struct AddressPrefix {
    AddressBytes address{};  // the bits beyond `length` are zero
    int length = 128;        // over the 16 bytes: an IPv4 /24 is 96 + 24

    bool Contains(const AddressBytes& sender) const;
};

// "ADDRESS" or "ADDRESS/LENGTH", LENGTH 0 to 32 for dotted IPv4, 0 to 128
// for IPv6 text ("::ffff:10.0.0.0/104", "[2001:db8::]/32"). Host bits beyond
// the length are ignored ("192.168.1.7/24" is 192.168.1.0/24). An IPv4
// prefix also holds the IPv4-mapped IPv6 senders of its addresses.
bool ParsePrefix(std::string_view text, AddressPrefix& prefix);

// The -allow list: comma-separated prefixes, blanks around each allowed.
class AllowedSenders {
public:
    // Throws EConvertError naming the first entry that is no prefix.
    static AllowedSenders Parse(std::string_view list);
    bool Allows(const AddressBytes& sender) const;

private:
    std::vector<AddressPrefix> prefixes_;
};
