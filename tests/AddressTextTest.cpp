#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/AddressText.h"

namespace {

using platform::address_text::Ipv4Text;
using platform::address_text::Ipv6Bytes;
using platform::address_text::Ipv6Text;

// Eight 16-bit groups as the address's 16 bytes.
Ipv6Bytes Groups(std::uint16_t g0, std::uint16_t g1, std::uint16_t g2, std::uint16_t g3, std::uint16_t g4,
                 std::uint16_t g5, std::uint16_t g6, std::uint16_t g7) {
    const std::uint16_t groups[8] = {g0, g1, g2, g3, g4, g5, g6, g7};
    Ipv6Bytes bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
    }
    return bytes;
}

std::string InterfaceName(std::uint32_t scopeId) { return scopeId == 2 ? "eth0" : ""; }

TEST(AddressTextTest, Ipv4InDottedDecimalWithoutLeadingZeros) {
    EXPECT_EQ(Ipv4Text(0x0A010203), "10.1.2.3");
    EXPECT_EQ(Ipv4Text(0x7F000001), "127.0.0.1");
    EXPECT_EQ(Ipv4Text(0x00000000), "0.0.0.0");
    EXPECT_EQ(Ipv4Text(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(Ipv4Text(0xC0A80A64), "192.168.10.100");
}

TEST(AddressTextTest, Ipv6ShortestFormInBrackets) {
    struct Case {
        Ipv6Bytes address;
        std::uint32_t scopeId;
        const char* text;
    };
    const Case cases[] = {
        // IPv4 senders on a dual-stack socket look as on an IPv4 one
        {Groups(0, 0, 0, 0, 0, 0xffff, 0x7f00, 0x0001), 0, "127.0.0.1"},
        {Groups(0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203), 0, "10.1.2.3"},
        {Groups(0, 0, 0, 0, 0, 0xffff, 0xffff, 0xffff), 0, "255.255.255.255"},
        // "::" for the longest run of zero groups
        {Groups(0, 0, 0, 0, 0, 0, 0, 1), 0, "[::1]"},
        {Groups(0, 0, 0, 0, 0, 0, 0, 0), 0, "[::]"},
        {Groups(0x2001, 0x0db8, 0, 0, 0, 0, 0, 7), 0, "[2001:db8::7]"},
        {Groups(1, 0, 0, 0, 0, 0, 0, 0), 0, "[1::]"},
        {Groups(0x2001, 0x0db8, 0, 0, 1, 0, 0, 1), 0, "[2001:db8::1:0:0:1]"},  // first of two equal runs
        {Groups(0x2001, 0, 0, 1, 0, 0, 0, 1), 0, "[2001:0:0:1::1]"},  // the longer run, not the first
        {Groups(0x2001, 0x0db8, 0, 1, 1, 1, 1, 1), 0, "[2001:db8:0:1:1:1:1:1]"},  // one zero group stays
        // lower case, no leading zeros in a group
        {Groups(0x2001, 0x0DB8, 0x00AB, 0x000C, 0x0D00, 0xF000, 0xFFFF, 0x0010), 0,
         "[2001:db8:ab:c:d00:f000:ffff:10]"},
        // addresses that carry IPv4 without being mapped stay hexadecimal
        {Groups(0, 0, 0, 0, 0, 0, 0x0a01, 0x0203), 0, "[::a01:203]"},
        {Groups(0x64, 0xff9b, 0, 0, 0, 0, 0xc000, 0x0221), 0, "[64:ff9b::c000:221]"},
        {Groups(0, 0, 0, 0, 0xffff, 0, 0x0a01, 0x0203), 0, "[::ffff:0:a01:203]"},
        // the zone of a link-local address, by name or else by number
        {Groups(0xfe80, 0, 0, 0, 0, 0, 0, 1), 2, "[fe80::1%eth0]"},
        {Groups(0xfe80, 0, 0, 0, 0x0200, 0x5eff, 0xfe00, 0x5301), 7, "[fe80::200:5eff:fe00:5301%7]"},
        {Groups(0xfebf, 0, 0, 0, 0, 0, 0, 1), 2, "[febf::1%eth0]"},
        {Groups(0xfe80, 0, 0, 0, 0, 0, 0, 1), 0, "[fe80::1]"},
        // a scope id on any other address is no zone of the text
        {Groups(0x2001, 0x0db8, 0, 0, 0, 0, 0, 7), 2, "[2001:db8::7]"},
        {Groups(0xfec0, 0, 0, 0, 0, 0, 0, 1), 2, "[fec0::1]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ipv6Text(c.address, c.scopeId, InterfaceName), c.text);
    }
    EXPECT_EQ(Ipv6Text(Groups(0xfe80, 0, 0, 0, 0, 0, 0, 1), 2, nullptr), "[fe80::1%2]");
}

}  // namespace
