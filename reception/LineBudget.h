// One bound on the memory the TCP connections' line readers hold together:
// a reader that grows past it takes the room from the longest unfinished
// line, its own or another's, which is given up. A finished line is never
// given up: it is on its way to the console and the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "reception/LineReader.h"

class LineBudget final : public ReaderBudget {
public:
    // `overshoot`: what buffers given up may add to the bound until their
    // threads let them go; one line's buffer lets a growing reader go on at
    // once after one line was given up for it.
    LineBudget(std::size_t bytes, std::size_t overshoot) : bytes_(bytes), overshoot_(overshoot) {}

    // A reader that shrinks is never refused. One that grows past the bound
    // gives up the longest longer unfinished lines of waiting readers, one by
    // one, and waits for their buffers to go only past the overshoot. False
    // when its own unfinished line is the longest (ties included). A reader
    // handing lines on is never given up: its buffer goes only at its next
    // read. One given up waits for the network, which GiveUp ends: waiting
    // for its buffer is sound.
    bool Resize(LineReader& reader, std::size_t bytes) override;
    // Only while all readers together, the reader grown, keep half the
    // bound free for the lines.
    bool ResizeFromSpare(LineReader& reader, std::size_t bytes) override;
    // The reader is gone, or has let its buffer go.
    void Remove(LineReader& reader) override;

private:
    struct Holder {
        LineReader* reader;
        std::size_t bytes;
        bool givenUp;  // its line is given up; its bytes are in leaving_ until Remove
    };
    std::vector<Holder>::iterator Find(const LineReader& reader);

    const std::size_t bytes_;
    const std::size_t overshoot_;
    // Guards holders_, staying_ and leaving_; gone_ tells of every Remove
    // and of every reader given up.
    std::mutex lock_;
    std::condition_variable gone_;
    std::vector<Holder> holders_;
    std::size_t staying_ = 0;  // the bytes of the holders not given up
    std::size_t leaving_ = 0;  // the bytes of those given up
};
