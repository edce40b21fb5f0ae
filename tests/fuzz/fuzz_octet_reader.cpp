// The octet-count reader fed in chunks the fuzzer chooses, against a plain
// reading of the whole stream frame by frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/ChunkedSource.h"

namespace {

constexpr std::size_t kLimit = 4096;  // small, so that the limit is reached too

// The messages of the whole stream; `bad` when a count that cannot be ends it.
std::vector<std::string> Frames(const std::string& stream, bool& bad) {
    std::vector<std::string> frames;
    bad = false;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t digits = at;
        std::size_t count = 0;
        while (digits < stream.size() && stream[digits] >= '0' && stream[digits] <= '9' && count <= kLimit) {
            count = count * 10 + static_cast<std::size_t>(stream[digits] - '0');
            ++digits;
        }
        if (count > kLimit || (digits > at && stream[at] == '0')) {
            bad = true;
            return frames;
        }
        if (digits == stream.size()) {
            frames.push_back(stream.substr(at));  // the close within the count
            return frames;
        }
        if (digits == at || stream[digits] != ' ') {
            bad = true;
            return frames;
        }
        std::size_t text = digits + 1;
        std::size_t length = std::min(count, stream.size() - text);
        if (length > 0) frames.push_back(stream.substr(text, length));
        at = text + length;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChunkedSource source(data, size);
    const std::string& stream = source.Stream();

    bool expectBad;
    std::vector<std::string> expected = Frames(stream, expectBad);

    LineReader reader(kLimit, nullptr, {}, Framing::OctetCount);
    std::vector<std::string> lines;
    std::string line;
    bool bad = false;
    try {
        while (reader.ReadLine(source, line)) lines.push_back(line);
    } catch (const EBadOctetCount&) {
        bad = true;
    }
    if (lines != expected || bad != expectBad) std::abort();
    return 0;
}
