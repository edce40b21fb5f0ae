#include "reception/LineBudget.h"

#include <algorithm>

std::vector<LineBudget::Holder>::iterator LineBudget::Find(const LineReader& reader) {
    return std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.reader == &reader; });
}

bool LineBudget::Resize(LineReader& reader, std::size_t bytes) {
    std::unique_lock<std::mutex> guard(lock_);
    auto self = Find(reader);
    if (self == holders_.end()) self = holders_.insert(holders_.end(), Holder{&reader, 0, false});
    if (self->givenUp) return false;
    const std::size_t before = self->bytes;
    staying_ = staying_ - before + bytes;
    self->bytes = bytes;
    if (bytes <= before) return true;
    const std::size_t own = reader.UnfinishedBytes();
    while (staying_ > bytes_) {
        auto longest = holders_.end();
        std::size_t longestBytes = own;
        for (auto holder = holders_.begin(); holder != holders_.end(); ++holder) {
            if (holder->givenUp || holder == self) continue;
            std::size_t unfinished = holder->reader->UnfinishedBytes();
            if (unfinished > longestBytes) {
                longest = holder;
                longestBytes = unfinished;
            }
        }
        if (longest == holders_.end()) {
            // The larger buffer is never made: what stays is the one it has.
            self->givenUp = true;
            self->bytes = before;
            staying_ -= bytes;
            leaving_ += before;
            return false;
        }
        // A reader that has just stopped waiting keeps its line, and is
        // looked at no more until it waits again.
        if (!longest->reader->GiveUp()) continue;
        longest->givenUp = true;
        staying_ -= longest->bytes;
        leaving_ += longest->bytes;
        gone_.notify_all();  // a reader given up may wait here itself
    }
    if (staying_ + leaving_ <= bytes_ + overshoot_) return true;
    // This reader may be given up meanwhile; its holder is found again each
    // time, as the vector may have moved.
    gone_.wait(guard, [&] { return staying_ + leaving_ <= bytes_ + overshoot_ || Find(reader)->givenUp; });
    self = Find(reader);
    if (!self->givenUp) return true;
    // Given up with the larger buffer still unmade.
    leaving_ -= bytes - before;
    self->bytes = before;
    return false;
}

bool LineBudget::ResizeFromSpare(LineReader& reader, std::size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    auto self = Find(reader);
    if (self == holders_.end()) self = holders_.insert(holders_.end(), Holder{&reader, 0, false});
    if (self->givenUp) return false;
    const std::size_t after = staying_ - self->bytes + bytes;
    if (bytes > self->bytes && after + leaving_ > bytes_ / 2) return false;
    staying_ = after;
    self->bytes = bytes;
    return true;
}

void LineBudget::Remove(LineReader& reader) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto self = Find(reader);
        if (self == holders_.end()) return;
        (self->givenUp ? leaving_ : staying_) -= self->bytes;
        holders_.erase(self);
    }
    gone_.notify_all();
}
