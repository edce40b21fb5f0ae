// One bound on the memory that the TCP connections' line readers hold
// together. Each reader tells the budget the size of its buffer whenever it
// changes; a reader that grows past the bound takes the room from the
// longest unfinished line, its own or another's, which is given up. A
// finished line is never given up: it is on its way to the console and the
// file, and its memory goes at its reader's next read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "reception/LineReader.h"

class LineBudget final : public ReaderBudget {
public:
    // `overshoot`: what the buffers given up may add to the bound until
    // their threads let them go; one line's buffer at most lets a reader
    // that grows go on at once after one line was given up for it.
    LineBudget(std::size_t bytes, std::size_t overshoot) : bytes_(bytes), overshoot_(overshoot) {}

    // The reader's buffer is to hold `bytes` from now on. A reader that
    // gives memory back is never refused. One that grows past the bound:
    // while readers that wait for the rest of a line hold longer unfinished
    // lines (LineReader::UnfinishedBytes), the longest of them is given up
    // (LineReader::GiveUp) and its buffer no longer counts; the reader then
    // goes on without waiting for those buffers to go, unless they pass the
    // overshoot: then it waits until enough of them have gone. False when
    // it still does not fit: its own unfinished line is the longest (ties
    // included), and it must give it up.
    //
    // A reader whose thread is handing lines on is never given up: its
    // buffer, finished lines and unfinished alike, goes only at its next
    // read however it is told, so it counts until then. A reader given up
    // waits for the network, and GiveUp ends that wait: its buffer goes as
    // soon as its thread runs, which is why waiting for it is sound.
    bool Resize(LineReader& reader, std::size_t bytes) override;
    // The reader is gone, or has let its buffer go; what it held is free.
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
