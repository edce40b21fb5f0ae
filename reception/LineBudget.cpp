#include "reception/LineBudget.h"

#include <algorithm>

#include "reception/LineReader.h"

bool LineBudget::Resize(LineReader& reader, std::size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    auto self = std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.reader == &reader; });
    if (self == holders_.end()) self = holders_.insert(holders_.end(), Holder{&reader, 0});
    held_ = held_ - self->bytes + bytes;
    self->bytes = bytes;
    while (held_ > bytes_) {
        auto most = std::max_element(holders_.begin(), holders_.end(),
                                     [](const Holder& a, const Holder& b) { return a.bytes < b.bytes; });
        held_ -= most->bytes;
        if (most->reader == &reader) {
            holders_.erase(most);
            return false;
        }
        // Counted as free at once: its connection lets the buffer go as
        // soon as its thread sees the word, and one over-long line must not
        // cost more than one connection.
        most->reader->GiveUp();
        holders_.erase(most);
    }
    return true;
}

void LineBudget::Remove(LineReader& reader) {
    std::lock_guard<std::mutex> guard(lock_);
    auto self = std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.reader == &reader; });
    if (self == holders_.end()) return;
    held_ -= self->bytes;
    holders_.erase(self);
}

std::size_t LineBudget::Held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}
