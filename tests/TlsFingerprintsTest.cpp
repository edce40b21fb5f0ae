// Fingerprint lists as operators write them for -tlspeer, and the form in
// which the receiver names a certificate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reception/TlsFingerprints.h"

namespace {

// Checks the text form of a fingerprint and the list parser against each other: the first test
// pins the exact form, and the parser tests build their input from that same function. Byte i is
// first + 7 * i cut to eight bits, so 0xF0 gives F0, F7, FE, 05. Neighbouring bytes differ, so a
// dropped or swapped pair changes the result.
platform::Fingerprint Counting(std::uint8_t first) {
    platform::Fingerprint fingerprint;
    for (std::size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<std::uint8_t>(first + i * 7);
    return fingerprint;
}

TEST(FingerprintText, IsUpperCasePairsPartedByColons) {
    const std::string text = FingerprintText(Counting(0xA0));
    EXPECT_EQ(text.substr(0, 20), "SHA-256:A0:A7:AE:B5:");
    // Eight characters of prefix, then 32 pairs with a colon behind each but the last: 8 + 96 - 1
    // = 103.
    EXPECT_EQ(text.size(), 8u + 32 * 3 - 1);
}

TEST(ParseFingerprints, TakesEveryWrittenForm) {
    const platform::Fingerprint a = Counting(0x01), b = Counting(0xF0);
    // Cuts off the eight characters "SHA-256:", so the bare and lower-case forms below come from
    // the same digits.
    const std::string colons = FingerprintText(a).substr(8);
    std::string bare, lower;
    for (char c : colons) {
        if (c == ':') continue;
        bare += c;
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string list;
        std::vector<platform::Fingerprint> parsed;
    };
    const Case cases[] = {
        {FingerprintText(a), {a}},
        {colons, {a}},
        {bare, {a}},
        {lower, {a}},
        {std::string("sha256:").append(lower), {a}},
        {std::string("Sha-256:").append(bare), {a}},
        {std::string(" ").append(FingerprintText(a)).append(" , ").append(FingerprintText(b)).append(" "), {a, b}},
    };
    for (const Case& c : cases) {
        std::vector<platform::Fingerprint> parsed;
        std::string bad;
        EXPECT_TRUE(ParseFingerprints(c.list, parsed, bad)) << c.list << ": " << bad;
        EXPECT_EQ(parsed, c.parsed) << c.list;
    }
}

TEST(ParseFingerprints, RefusesAnythingElseNamingTheEntry) {
    const std::string good = FingerprintText(Counting(0x10));
    std::string mixed = good.substr(8);
    // Joins the first two pairs, 1017:1E and so on, so the entry is neither bare nor fully parted.
    mixed.erase(2, 1);  // one colon missing among the others
    struct Case {
        std::string list;
        std::string bad;
    };
    const Case cases[] = {
        {"", ""},
        {good + ",", ""},
        {good.substr(0, good.size() - 3), good.substr(0, good.size() - 3)},  // a pair short
        {good + ":00", good + ":00"},                                        // a pair too many
        {mixed, mixed},
        {"SHA-1:" + good.substr(8), "SHA-1:" + good.substr(8)},
        {std::string(64, 'g'), std::string(64, 'g')},
        {good + ";" + good, good + ";" + good},
    };
    for (const Case& c : cases) {
        std::vector<platform::Fingerprint> parsed;
        // The preset shows that the parser sets the name itself even when the refused entry is
        // empty, as after a trailing comma.
        std::string bad = "unset";
        EXPECT_FALSE(ParseFingerprints(c.list, parsed, bad)) << c.list;
        EXPECT_EQ(bad, c.bad) << c.list;
    }
}

}  // namespace
