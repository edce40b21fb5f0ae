// The message text the load generator sends and the sequence checker
// expects, shared so that both sides agree on every byte:
//
//   "ld c0003 s00000042 xxxxxxxx...x"   padded with 'x' to the message size
//
// c is the connection number (0 for UDP): it identifies one client stream
// across reconnects, where the source port changes. s counts that stream's
// messages from 0. Both fields have a fixed width, so the text of a given
// size never varies in length and a cut or merged text is always caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace loadtext {

constexpr std::string_view kLead = "ld c";
constexpr std::size_t kConnectionDigits = 4;
constexpr std::size_t kSequenceDigits = 8;
// "ld c" NNNN " s" NNNNNNNN " "
constexpr std::size_t kPrefixSize = kLead.size() + kConnectionDigits + 2 + kSequenceDigits + 1;
constexpr std::uint32_t kMaxConnections = 10000;       // 4 digits
constexpr std::uint64_t kMaxPerConnection = 100000000;  // 8 digits

inline void PutDigits(char* out, std::size_t digits, std::uint64_t value) {
    for (std::size_t i = digits; i-- > 0;) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// A text of `size` bytes whose number fields are rewritten in place for
// each message, so that generating one costs a dozen byte stores.
class TextTemplate {
public:
    explicit TextTemplate(std::size_t size) : text_(size, 'x') {
        text_.replace(0, kLead.size(), kLead);
        text_[kLead.size() + kConnectionDigits] = ' ';
        text_[kLead.size() + kConnectionDigits + 1] = 's';
        text_[kPrefixSize - 1] = ' ';
    }
    // Writes the text for one message to `out` (size() bytes).
    void Render(char* out, std::uint32_t connection, std::uint64_t sequence) const {
        text_.copy(out, text_.size());
        PutDigits(out + kLead.size(), kConnectionDigits, connection);
        PutDigits(out + kLead.size() + kConnectionDigits + 2, kSequenceDigits, sequence);
    }
    std::size_t size() const noexcept { return text_.size(); }

private:
    std::string text_;
};

// How `total` messages are spread over `connections` streams: evenly, the
// first `total % connections` streams carrying one more.
inline std::uint64_t MessagesForConnection(std::uint64_t total, std::uint32_t connections,
                                           std::uint32_t connection) {
    return total / connections + (connection < total % connections ? 1 : 0);
}

}  // namespace loadtext
