/*
 * Writes certificate fingerprints as text and reads them back from an operator's list.
 * ParseFingerprints cuts the list at its commas, trims each entry and has ParseOne turn it into
 * bytes, stopping at the first bad one. What FingerprintText writes is a form that ParseOne
 * accepts.
 */
#include "reception/TlsFingerprints.h"

#include <cctype>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Only `text` is put into upper case, so `lead` must be given in it.
bool StartsWithAnyCase(std::string_view text, std::string_view lead) {
    if (text.size() < lead.size()) return false;
    for (std::size_t i = 0; i < lead.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != lead[i]) return false;
    }
    return true;
}

bool ParseOne(std::string_view entry, platform::Fingerprint& fingerprint) {
    // The lead has to go first: its own colon would otherwise make a plain run of digits look
    // parted.
    for (std::string_view lead : {std::string_view("SHA-256:"), std::string_view("SHA256:")}) {
        if (StartsWithAnyCase(entry, lead)) {
            entry.remove_prefix(lead.size());
            break;
        }
    }
    // Colons part the pairs, all of them or none.
    const bool parted = entry.find(':') != std::string_view::npos;
    const std::size_t step = parted ? 3 : 2;
    // For 32 bytes this is 32 * 3 - 1 = 95 characters with colons or 64 without. The exact length
    // keeps the indexes below within the entry.
    if (entry.size() != fingerprint.size() * step - (parted ? 1 : 0)) return false;
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        std::size_t at = i * step;
        // The first pair has no colon before it; the second starts at 3 and has its colon at 2.
        if (parted && i > 0 && entry[at - 1] != ':') return false;
        int high = HexValue(entry[at]), low = HexValue(entry[at + 1]);
        if (high < 0 || low < 0) return false;
        fingerprint[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

std::string FingerprintText(const platform::Fingerprint& fingerprint) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text = "SHA-256:";
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        if (i > 0) text += ':';
        text += Digits[fingerprint[i] >> 4];
        text += Digits[fingerprint[i] & 0xF];
    }
    return text;
}

bool ParseFingerprints(std::string_view list, std::vector<platform::Fingerprint>& fingerprints, std::string& bad) {
    // After false the list holds the entries before the bad one; `bad` is set only then.
    fingerprints.clear();
    for (;;) {
        std::size_t comma = list.find(',');
        std::string_view entry = Trimmed(list.substr(0, comma));
        platform::Fingerprint fingerprint;
        if (!ParseOne(entry, fingerprint)) {
            bad = std::string(entry);
            return false;
        }
        fingerprints.push_back(fingerprint);
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}
