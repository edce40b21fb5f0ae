#include "reception/LineBudget.h"

#include <algorithm>

#include "reception/LineReader.h"

bool LineBudget::Resize(LineReader& reader, std::size_t bytes) {
    std::unique_lock<std::mutex> guard(lock_);
    auto find = [&] {
        return std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.reader == &reader; });
    };
    auto self = find();
    if (self == holders_.end()) self = holders_.insert(holders_.end(), Holder{&reader, 0, false});
    if (self->givenUp) return false;
    held_ = held_ - self->bytes + bytes;
    self->bytes = bytes;
    // What is still held once those told to give up have let go.
    auto staying = [this] {
        std::size_t leaving = 0;
        for (const Holder& holder : holders_) {
            if (holder.givenUp) leaving += holder.bytes;
        }
        return held_ - leaving;
    };
    while (staying() > bytes_) {
        auto most = holders_.end();
        for (auto holder = holders_.begin(); holder != holders_.end(); ++holder) {
            if (!holder->givenUp && (most == holders_.end() || holder->bytes > most->bytes)) most = holder;
        }
        if (most->reader == &reader) {
            held_ -= most->bytes;
            holders_.erase(most);
            return false;
        }
        most->givenUp = true;
        most->reader->GiveUp();
    }
    // The memory is taken only once the given-up buffers are gone. When
    // they are not gone within the wait (their threads slow to wake), or
    // this reader is itself told to give up meanwhile, it gives its own line
    // up: the bound holds however busy the machine is.
    bool free = letGo_.wait_for(guard, letGoWait_, [this, &reader] {
        auto me = std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.reader == &reader; });
        return held_ <= bytes_ || me == holders_.end() || me->givenUp;
    });
    auto me = std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.reader == &reader; });
    if (me == holders_.end()) return false;
    if (!free || me->givenUp || held_ > bytes_) {
        held_ -= me->bytes;
        holders_.erase(me);
        return false;
    }
    return true;
}

void LineBudget::Remove(LineReader& reader) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto self =
            std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.reader == &reader; });
        if (self == holders_.end()) return;
        held_ -= self->bytes;
        holders_.erase(self);
    }
    letGo_.notify_all();
}

std::size_t LineBudget::Held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}
