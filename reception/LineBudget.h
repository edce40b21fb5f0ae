// One bound on the memory that unfinished TCP lines hold across all
// connections: each line reader tells the budget what its buffer holds;
// past the bound, the reader with the most gives its line up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

class LineReader;

class LineBudget {
public:
    // `letGoWait`: how long a reader that grows waits for the readers told
    // to give up to let their buffers go.
    explicit LineBudget(std::size_t bytes, std::chrono::milliseconds letGoWait = std::chrono::seconds(1))
        : bytes_(bytes), letGoWait_(letGoWait) {}
    LineBudget(const LineBudget&) = delete;
    LineBudget& operator=(const LineBudget&) = delete;

    // The reader's buffer is to hold `bytes` from now on. False when the
    // reader must give its line up instead: it holds the most and the sum
    // would pass the bound, or it has been told to give up. Where others
    // hold more, the longest of them are told to give up
    // (LineReader::GiveUp), and the reader waits until they have let their
    // buffers go (Remove); false when that takes longer than letGoWait.
    bool Resize(LineReader& reader, std::size_t bytes);
    // The reader is gone, or has let its buffer go; what it held is free.
    void Remove(LineReader& reader);

    std::size_t Held() const;

private:
    struct Holder {
        LineReader* reader;
        std::size_t bytes;
        bool givenUp;  // told to give up; its bytes are still held until Remove
    };
    const std::size_t bytes_;
    const std::chrono::milliseconds letGoWait_;
    // Guards holders_ and held_; letGo_ tells of every Remove.
    mutable std::mutex lock_;
    std::condition_variable letGo_;
    std::vector<Holder> holders_;
    std::size_t held_ = 0;  // the sum over holders_
};
