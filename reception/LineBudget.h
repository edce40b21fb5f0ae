// One bound on the memory that unfinished TCP lines hold across all
// connections: each line reader tells the budget what its buffer holds;
// past the bound, the reader with the most gives its line up.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class LineReader;

class LineBudget {
public:
    explicit LineBudget(std::size_t bytes) : bytes_(bytes) {}
    LineBudget(const LineBudget&) = delete;
    LineBudget& operator=(const LineBudget&) = delete;

    // The reader's buffer is to hold `bytes` from now on. False when the
    // reader must give its line up instead: it holds the most and the sum
    // would pass the bound. Where another reader holds the most, that one
    // is told to give up (LineReader::GiveUp) and true is given.
    bool Resize(LineReader& reader, std::size_t bytes);
    // The reader is gone; what it held is free.
    void Remove(LineReader& reader);

    std::size_t Held() const;

private:
    struct Holder {
        LineReader* reader;
        std::size_t bytes;
    };
    const std::size_t bytes_;
    // Guards holders_ and held_.
    mutable std::mutex lock_;
    std::vector<Holder> holders_;
    std::size_t held_ = 0;  // the sum over holders_
};
