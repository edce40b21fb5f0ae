// A fuzzer's input as a TCP stream that arrives in chunks of the sizes it
// chooses: its first bytes give the sizes (1 to 255), a zero ends them, and
// the rest is the stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reception/LineReader.h"

class ChunkedSource : public ByteSource {
public:
    ChunkedSource(const std::uint8_t* data, std::size_t size) {
        std::size_t at = 0;
        while (at < size && at < 16 && data[at] != 0) sizes_.push_back(data[at++]);
        if (at < size) ++at;
        stream_.assign(reinterpret_cast<const char*>(data + at), size - at);
    }
    const std::string& Stream() const { return stream_; }

    std::size_t Receive(char* buffer, std::size_t capacity) override {
        if (position_ >= stream_.size()) return 0;
        std::size_t size = sizes_.empty() ? 1 : sizes_[next_++ % sizes_.size()];
        size = std::min({size, capacity, stream_.size() - position_});
        std::memcpy(buffer, stream_.data() + position_, size);
        position_ += size;
        return size;
    }

private:
    std::vector<std::size_t> sizes_;
    std::string stream_;
    std::size_t position_ = 0;
    std::size_t next_ = 0;
};
