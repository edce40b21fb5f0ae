// The port's conversion against a plain reference: every decimal text in
// range gives its value, everything refused is refused with its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Exceptions.h"
#include "shell/qdSysUtils.h"

namespace {

bool Reference(const std::string& text, std::int64_t& value) {
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) return false;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    if (at == text.size()) return false;
    value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + (text[at] - '0');
        if (value > (1LL << 40)) return false;
    }
    if (negative) value = -value;
    return value >= INT32_MIN && value <= INT32_MAX;
}

bool IsHexForm(const std::string& text) {
    std::size_t at = text.find_first_not_of(' ');
    return at != std::string::npos && (text[at] == '$' || text[at] == 'x' || text[at] == 'X' ||
                                       (text[at] == '0' && at + 1 < text.size() && (text[at + 1] | 0x20) == 'x'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::int64_t expected = 0;
    bool valid = Reference(text, expected);
    try {
        std::int32_t value = StrToInt(text);
        if (!IsHexForm(text) && (!valid || value != expected)) std::abort();
    } catch (const EConvertError& error) {
        if (valid) std::abort();
        // Arguments never hold NUL; the C string of the message would end there.
        if (text.find('\0') == std::string::npos &&
            std::string(error.what()) != "'" + text + "' ist kein gültiger Integerwert")
            std::abort();
    }
    return 0;
}
