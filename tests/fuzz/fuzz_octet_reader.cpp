// The octet-count reader fed in chunks the fuzzer chooses, against a plain
// reading of the whole stream frame by frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reception/LineReader.h"

namespace {

class ChunkedSource : public ByteSource {
public:
    ChunkedSource(const std::string& stream, const std::vector<std::size_t>& sizes) : stream_(stream), sizes_(sizes) {}
    std::size_t Receive(char* buffer, std::size_t capacity) override {
        if (position_ >= stream_.size()) return 0;
        std::size_t size = sizes_.empty() ? 1 : sizes_[next_++ % sizes_.size()];
        size = std::min({size, capacity, stream_.size() - position_});
        std::memcpy(buffer, stream_.data() + position_, size);
        position_ += size;
        return size;
    }

private:
    const std::string& stream_;
    const std::vector<std::size_t>& sizes_;
    std::size_t position_ = 0;
    std::size_t next_ = 0;
};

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
    // The first bytes choose the chunk sizes (1 to 255), a zero ends them.
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    while (at < size && at < 16 && data[at] != 0) sizes.push_back(data[at++]);
    if (at < size) ++at;
    std::string stream(reinterpret_cast<const char*>(data + at), size - at);

    bool expectBad;
    std::vector<std::string> expected = Frames(stream, expectBad);

    ChunkedSource source(stream, sizes);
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
