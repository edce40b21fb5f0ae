/*
 * Converts an operator text to UTF-16 in one pass. Bytes from 0x80 up are first tried as UTF-8;
 * where the decoder reports length 0, one byte goes through the legacy table instead, so malformed
 * input never stops the conversion.
 */
#include "console/OperatorText.h"

namespace console {
namespace {

// The code point of the UTF-8 sequence at `at`, and its length; length 0
// when the bytes there are no valid, shortest UTF-8 sequence of a character.
std::pair<char32_t, std::size_t> Utf8At(std::string_view text, std::size_t at) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    char32_t smallest = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, smallest = 0x10000;
    } else {
        return {0, 0};
    }
    if (at + length > text.size()) return {0, 0};
    for (std::size_t next = at + 1; next < at + length; ++next) {
        unsigned char byte = static_cast<unsigned char>(text[next]);
        if ((byte & 0xC0) != 0x80) return {0, 0};
        // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
        point = (point << 6) | (byte & 0x3F);
    }
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {0, 0};
    return {point, length};
}

void Append(std::u16string& result, char32_t point) {
    if (point < 0x10000) {
        result.push_back(static_cast<char16_t>(point));
    } else {
        // U+1F600 leaves 0xF600, which becomes the pair D83D DE00.
        point -= 0x10000;
        result.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        result.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
}

}  // namespace

std::u16string OperatorTextCharacters(std::string_view text, const platform::UpperHalf& legacy) {
    std::u16string result;
    // No sequence yields more UTF-16 units than it has bytes, so this never has to grow.
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        auto [point, length] = byte < 0x80 ? std::pair<char32_t, std::size_t>{byte, 1} : Utf8At(text, at);
        if (length > 0) {
            Append(result, point);
            at += length;
        } else {
            // ASCII always has length 1, so the index stays within 0 to 127. Just one byte is
            // consumed, and a valid sequence may begin at the next.
            result.push_back(legacy[byte - 0x80]);
            ++at;
        }
    }
    return result;
}

}  // namespace console
