// Address literals and prefixes of -bind and -allow: good and bad forms,
// and which senders a list lets in.
#include <gtest/gtest.h>

#include <string>

#include "platform/Exceptions.h"
#include "reception/SenderAddresses.h"

namespace {

// The bytes of an address as text, for readable failures: "7f000001" etc.
std::string Hex(const AddressBytes& address) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : address) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

TEST(SenderAddressesTest, AddressLiterals) {
    struct Case {
        const char* text;
        const char* bytes;  // nullptr: not an address
    };
    const Case cases[] = {
        {"127.0.0.1", "00000000000000000000ffff7f000001"},
        {"0.0.0.0", "00000000000000000000ffff00000000"},
        {"255.255.255.255", "00000000000000000000ffffffffffff"},
        {"10.20.30.40", "00000000000000000000ffff0a141e28"},
        {"::1", "00000000000000000000000000000001"},
        {"[::1]", "00000000000000000000000000000001"},
        {"::", "00000000000000000000000000000000"},
        {"2001:db8::7", "20010db8000000000000000000000007"},
        {"2001:DB8:0:0:1:0:0:1", "20010db8000000000001000000000001"},
        {"1::", "00010000000000000000000000000000"},
        {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
        {"::2:3:4:5:6:7:8", "00000002000300040005000600070008"},
        {"fe80::abcd:ef01", "fe8000000000000000000000abcdef01"},
        // IPv4 written as mapped IPv6 is the same address
        {"::ffff:192.168.1.2", "00000000000000000000ffffc0a80102"},
        {"[::ffff:c0a8:102]", "00000000000000000000ffffc0a80102"},
        {"0:0:0:0:0:ffff:1.2.3.4", "00000000000000000000ffff01020304"},
        {"64:ff9b::192.0.2.33", "0064ff9b0000000000000000c0000221"},
        // not addresses
        {"", nullptr},
        {"[]", nullptr},
        {"localhost", nullptr},
        {"256.1.1.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3.", nullptr},
        {".1.2.3", nullptr},
        {"01.2.3.4", nullptr},  // a leading zero reads as octal elsewhere
        {"1.2.3.4 ", nullptr},
        {" 1.2.3.4", nullptr},
        {"+1.2.3.4", nullptr},
        {"1.2.3.0x4", nullptr},
        {"[127.0.0.1]", nullptr},
        {"[::1", nullptr},
        {"::1]", nullptr},
        {":::", nullptr},
        {"1::2::3", nullptr},
        {":1::", nullptr},
        {"1::2:", nullptr},
        {"12345::", nullptr},
        {"g::", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"1.2.3.4::", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"::1.2.3.256", nullptr},
        {"fe80::1%eth0", nullptr},
        {"fe80::1%2", nullptr},
    };
    for (const Case& c : cases) {
        AddressBytes address{};
        bool parsed = ParseAddress(c.text, address);
        if (c.bytes == nullptr) {
            EXPECT_FALSE(parsed) << "\"" << c.text << "\" taken as " << Hex(address);
        } else {
            EXPECT_TRUE(parsed) << "\"" << c.text << "\" refused";
            EXPECT_EQ(Hex(address), c.bytes) << c.text;
        }
    }
}

TEST(SenderAddressesTest, PrefixesAndTheSendersTheyHold) {
    struct Case {
        const char* prefix;
        const char* sender;
        bool contained;
    };
    const Case cases[] = {
        {"192.168.1.0/24", "192.168.1.0", true},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.0/24", "::ffff:192.168.1.9", true},  // the same sender on a dual-stack socket
        {"192.168.1.77/24", "192.168.1.3", true},          // host bits ignored
        {"10.0.0.7", "10.0.0.7", true},
        {"10.0.0.7", "10.0.0.8", false},
        {"10.0.0.7/32", "10.0.0.7", true},
        {"10.0.0.0/7", "11.255.255.255", true},
        {"10.0.0.0/7", "12.0.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},  // all IPv4, nothing else
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"[2001:db8::]/32", "2001:db8::1", true},
        {"2001:db8::/33", "2001:db8:8000::", false},
        {"2001:db8::/33", "2001:db8:7fff::", true},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"::/0", "127.0.0.1", true},  // every IPv6 address, the mapped ones too
        {"::ffff:127.0.0.0/104", "127.0.0.2", true},
    };
    for (const Case& c : cases) {
        AddressPrefix prefix;
        AddressBytes sender{};
        ASSERT_TRUE(ParsePrefix(c.prefix, prefix)) << c.prefix;
        ASSERT_TRUE(ParseAddress(c.sender, sender)) << c.sender;
        EXPECT_EQ(prefix.Contains(sender), c.contained) << c.prefix << " and " << c.sender;
    }
    for (const char* bad : {"10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/08", "10.0.0.0/8/8",
                            "10.0.0.0/ 8", "10.0.0.0 /8", "::/129", "::/1000", "/8", "10.0.0.0/x",
                            "[2001:db8::/32]"}) {
        AddressPrefix prefix;
        EXPECT_FALSE(ParsePrefix(bad, prefix)) << bad;
    }
}

TEST(SenderAddressesTest, AllowListLetsInItsSendersOnly) {
    AllowedSenders senders = AllowedSenders::Parse("192.168.1.0/24, 10.0.0.7,2001:db8::/32 ,[::1]");
    for (const char* in : {"192.168.1.20", "10.0.0.7", "2001:db8::99", "::1", "::ffff:10.0.0.7"}) {
        AddressBytes address{};
        ASSERT_TRUE(ParseAddress(in, address));
        EXPECT_TRUE(senders.Allows(address)) << in;
    }
    for (const char* out : {"192.168.2.20", "10.0.0.8", "2001:db9::1", "127.0.0.1", "::2"}) {
        AddressBytes address{};
        ASSERT_TRUE(ParseAddress(out, address));
        EXPECT_FALSE(senders.Allows(address)) << out;
    }
}

TEST(SenderAddressesTest, AListWithABadEntryNamesIt) {
    struct Case {
        const char* list;
        const char* message;
    };
    const Case cases[] = {
        {"", "'' ist keine gültige Adresse und kein gültiges Netz."},
        {"10.0.0.1,", "'' ist keine gültige Adresse und kein gültiges Netz."},
        {",10.0.0.1", "'' ist keine gültige Adresse und kein gültiges Netz."},
        {"10.0.0.1,,10.0.0.2", "'' ist keine gültige Adresse und kein gültiges Netz."},
        {"10.0.0.1;10.0.0.2", "'10.0.0.1;10.0.0.2' ist keine gültige Adresse und kein gültiges Netz."},
        {"10.0.0.1, host.example", "'host.example' ist keine gültige Adresse und kein gültiges Netz."},
        {"10.0.0.0/33", "'10.0.0.0/33' ist keine gültige Adresse und kein gültiges Netz."},
    };
    for (const Case& c : cases) {
        try {
            (void)AllowedSenders::Parse(c.list);
            ADD_FAILURE() << "\"" << c.list << "\" taken";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.list;
        }
    }
}

}  // namespace
