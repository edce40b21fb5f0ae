// The TCP line reader fed in chunks the fuzzer chooses, against a plain
// split of the whole stream at CR LF.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose the chunk sizes (1 to 255), a zero ends them.
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    while (at < size && at < 16 && data[at] != 0) sizes.push_back(data[at++]);
    if (at < size) ++at;
    std::string stream(reinterpret_cast<const char*>(data + at), size - at);

    // A line beyond the limit is dropped alone; the stream goes on after it.
    constexpr std::size_t kLimit = 4096;  // small, so that the limit is reached too
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t found; (found = stream.find("\r\n", start)) != std::string::npos; start = found + 2) {
        if (found - start <= kLimit) expected.push_back(stream.substr(start, found - start));
    }
    if (start < stream.size() && stream.size() - start <= kLimit) expected.push_back(stream.substr(start));

    ChunkedSource source(stream, sizes);
    LineReader reader(kLimit);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(source, line)) lines.push_back(line);
    if (lines != expected) std::abort();
    return 0;
}
