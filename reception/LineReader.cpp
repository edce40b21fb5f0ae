#include "reception/LineReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The first `last` byte in data[from, end), `end` when none; with `crFirst`
// only one right after a CR at or after `start`: a CR LF stream's lone LF
// is text.
inline std::size_t FindEnd(const char* data, std::size_t start, std::size_t from, std::size_t end, char last,
                           bool crFirst) {
    for (std::size_t at = from; at < end; ++at) {
        const void* hit = std::memchr(data + at, last, end - at);
        if (hit == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        if (!crFirst || (at > start && data[at - 1] == '\r')) return at;
    }
    return end;
}

// Enough of a bad count to see what the sender sent.
constexpr std::size_t ShownCountBytes = 32;

}  // namespace

bool FramingByName(std::string_view name, Framing& framing) {
    static constexpr std::pair<std::string_view, Framing> names[] = {
        {"crlf", Framing::CrLf}, {"lf", Framing::Lf}, {"nul", Framing::Nul}, {"octet", Framing::OctetCount},
        {"auto", Framing::Auto}};
    auto same = [](char typed, char known) {
        return (typed >= 'A' && typed <= 'Z' ? typed - 'A' + 'a' : typed) == known;
    };
    for (const auto& [known, value] : names) {
        if (!std::equal(name.begin(), name.end(), known.begin(), known.end(), same)) continue;
        framing = value;
        return true;
    }
    return false;
}

LineReader::LineReader(std::size_t lineLimit, ReaderBudget* budget, std::function<void()> interrupt, Framing framing)
    : lineLimit_(lineLimit),
      framing_(framing),
      framingBytes_(framing == Framing::OctetCount || framing == Framing::Auto
                        ? std::max<std::size_t>(2, std::to_string(lineLimit).size() + 1)
                        : 2),
      budget_(budget),
      interrupt_(std::move(interrupt)) {}

LineReader::~LineReader() {
    // The memory first, then the word that it is free.
    std::vector<char>().swap(buffer_);
    if (budget_ != nullptr) budget_->Remove(*this);
}

bool LineReader::GiveUp() {
    Phase waiting = Phase::Waiting;
    if (!phase_.compare_exchange_strong(waiting, Phase::GivenUp)) return false;
    if (interrupt_) interrupt_();
    return true;
}

std::size_t LineReader::UnfinishedBytes() const {
    return phase_.load() == Phase::Waiting ? unfinished_.load(std::memory_order_relaxed) : 0;
}

bool LineReader::ReadCountedMessage(std::string_view& line) {
    const char* data = buffer_.data();
    std::size_t at = start_;
    std::size_t count = 0;
    for (;; ++at) {
        if (at == end_) {
            if (!closed_ || start_ == end_) return false;
            // The peer closed within the count: its digits are what it sent last.
            line = std::string_view(data + start_, end_ - start_);
            start_ = end_;
            scanned_ = start_;
            return true;
        }
        char c = data[at];
        if (c == ' ' && at > start_) break;
        if (c < '0' || c > '9' || (at == start_ && c == '0') || (count = count * 10 + (c - '0')) > lineLimit_) {
            std::size_t shown = end_ - start_ < ShownCountBytes ? end_ - start_ : ShownCountBytes;
            throw EBadOctetCount{std::string(data + start_, shown)};
        }
    }
    const std::size_t textStart = at + 1;
    if (end_ - textStart >= count) {
        line = std::string_view(data + textStart, count);
        start_ = textStart + count;
        scanned_ = start_;
        return true;
    }
    if (!closed_) return false;
    start_ = end_;
    scanned_ = start_;
    if (textStart == end_) return false;
    line = std::string_view(data + textStart, end_ - textStart);
    return true;
}

bool LineReader::ReadBufferedLine(std::string_view& line) {
    switch (framing_) {
        case Framing::CrLf: return ReadEndedMessage<Framing::CrLf>(line);
        case Framing::Lf: return ReadEndedMessage<Framing::Lf>(line);
        case Framing::Nul: return ReadEndedMessage<Framing::Nul>(line);
        case Framing::OctetCount: return ReadCountedMessage(line);
        case Framing::Auto: break;
    }
    return ReadEndedMessage<Framing::Auto>(line);
}

template <Framing framing>
bool LineReader::ReadEndedMessage(std::string_view& line) {
    for (;;) {
        // The rest of a message beyond the limit is no new message.
        if (framing == Framing::Auto && !dropping_ && start_ < end_ && buffer_[start_] >= '1' &&
            buffer_[start_] <= '9') {
            return ReadCountedMessage(line);
        }
        const char* data = buffer_.data();
        const std::size_t from = scanned_ > start_ ? scanned_ : start_;
        std::size_t found = FindEnd(data, start_, from, end_, framing == Framing::Nul ? '\0' : '\n',
                                    framing == Framing::CrLf);
        if (framing == Framing::Auto) found = FindEnd(data, start_, from, found, '\0', false);
        if (found != end_) {
            std::size_t lineStart = start_;
            std::size_t length = found - lineStart;
            // Not in the text: the CR of a CR LF, a CR before the LF that ends a message.
            bool crBefore = framing != Framing::Nul && data[found] == '\n' && length > 0 && data[found - 1] == '\r';
            if (framing == Framing::CrLf || crBefore) --length;
            start_ = found + 1;
            scanned_ = start_;
            // The end of a message beyond the limit: the stream goes on.
            if (dropping_ || length > lineLimit_) {
                dropping_ = false;
                continue;
            }
            line = std::string_view(data + lineStart, length);
            return true;
        }
        scanned_ = end_;
        if (dropping_) {
            // Only a last CR is kept of a line beyond the limit: its LF may come next.
            bool crWaits = framing == Framing::CrLf && !closed_ && end_ > start_ && data[end_ - 1] == '\r';
            start_ = crWaits ? end_ - 1 : end_;
            return false;
        }
        // A receive brings at most what fits the limit (see ReceiveRoom), so
        // more unread bytes than a line and its terminator mean a line beyond.
        if (end_ - start_ >= lineLimit_ + 2 || (closed_ && end_ - start_ > lineLimit_)) {
            dropping_ = true;
            continue;
        }
        if (closed_ && start_ < end_) {
            // The bytes stay until the next receive, which never comes.
            line = std::string_view(data + start_, end_ - start_);
            start_ = end_;
            return true;
        }
        return false;
    }
}

bool LineReader::ReadLine(ByteSource& source, std::string& line) {
    std::string_view view;
    if (!ReadLine(source, view)) return false;
    line.assign(view);
    return true;
}

bool LineReader::Resize(std::size_t size) {
    if (size == buffer_.size()) return true;
    // While it grows, the old buffer and the new one are held together.
    std::size_t during = size > buffer_.size() ? size + buffer_.size() : size;
    if (budget_ != nullptr && !budget_->Resize(*this, during)) return false;
    if (size < buffer_.size()) {
        // A new, smaller buffer: a vector never gives memory back by itself.
        std::vector<char> smaller(size);
        MoveUnreadTo(smaller.data());
        buffer_.swap(smaller);
    } else {
        MoveUnreadTo(buffer_.data());
        buffer_.resize(size);
        if (budget_ != nullptr) (void)budget_->Resize(*this, size);
    }
    return true;
}

void LineReader::MoveUnreadTo(char* front) {
    // The first buffer has no storage yet, and nothing to move.
    if (end_ > start_) std::memmove(front, buffer_.data() + start_, end_ - start_);
    scanned_ -= start_;
    end_ -= start_;
    start_ = 0;
}

void LineReader::EarnLargerBuffer() {
    const std::size_t cap = ((lineLimit_ + framingBytes_) / BufferChunk + 1) * BufferChunk;
    streamBytes_ = std::min({std::max(buffer_.size() * 2, console::KeptReceiveBytes), console::StreamReceiveBytes, cap});
}

bool LineReader::GrowForStream() {
    // While it grows, the old buffer and the new one are held together.
    if (budget_ != nullptr && !budget_->ResizeFromSpare(*this, streamBytes_ + buffer_.size())) {
        streamBytes_ = 0;
        return false;
    }
    MoveUnreadTo(buffer_.data());
    buffer_.resize(streamBytes_);
    if (budget_ != nullptr) (void)budget_->Resize(*this, streamBytes_);
    return true;
}

void LineReader::MakeRoom() {
    std::size_t unread = end_ - start_;
    // A buffer a long line made large goes back to a modest size after it.
    const std::size_t kept = std::max(console::KeptReceiveBytes, streamBytes_);
    if (buffer_.size() > kept && unread + BufferChunk <= kept) {
        if (!Resize(kept)) throw ELineTooLong();
        return;
    }
    if (buffer_.size() < streamBytes_ && unread + BufferChunk <= streamBytes_ && GrowForStream()) return;
    if (buffer_.size() - end_ >= BufferChunk) return;
    if (start_ > 0) {
        MoveUnreadTo(buffer_.data());
        if (buffer_.size() - end_ >= BufferChunk) return;
    }
    const std::size_t doubled = buffer_.size() < BufferChunk ? BufferChunk : buffer_.size() * 2;
    const std::size_t cap = ((lineLimit_ + framingBytes_) / BufferChunk + 1) * BufferChunk;
    if (!Resize(std::max(std::min(doubled, cap), end_ + BufferChunk))) throw ELineTooLong();
}

std::size_t LineReader::ReceiveRoom() const {
    // Never more than the longest line and its framing unread: a line
    // beyond the limit is known as such before more arrives.
    return std::min(buffer_.size() - end_, lineLimit_ + framingBytes_ - (end_ - start_));
}

void LineReader::LetBufferGo() {
    streamBytes_ = 0;
    std::size_t unread = end_ - start_;
    if (unread == 0) {
        if (buffer_.empty()) return;
        // The memory first, then the word that it is free.
        std::vector<char>().swap(buffer_);
        start_ = end_ = scanned_ = 0;
        if (budget_ != nullptr) budget_->Remove(*this);
    } else if (unread <= QuietUnreadMoved && unread < buffer_.size()) {
        // Refused only when the budget gave the line up, which ends the wait.
        (void)Resize(unread);
    }
}

bool LineReader::ReadLine(ByteSource& source, std::string_view& line) {
    if (phase_.load() == Phase::GivenUp) throw ELineTooLong();
    if (ReadBufferedLine(line)) return true;
    if (closed_) return false;
    // From here to the line the reader waits for the network, and its
    // unfinished line is the budget's to take. Only this thread leaves Away.
    phase_.store(Phase::Waiting);
    for (;;) {
        unfinished_.store(end_ - start_, std::memory_order_relaxed);
        MakeRoom();
        std::size_t received = 0;
        std::size_t room = ReceiveRoom();
        try {
            if (!source.ReceiveArrived(buffer_.data() + end_, room, received)) {
                // The peer may be quiet for hours: the buffer goes before the
                // wait and is made again once bytes have arrived.
                LetBufferGo();
                if (source.WaitForBytes() && phase_.load() != Phase::GivenUp) {
                    MakeRoom();
                    room = ReceiveRoom();
                    received = source.Receive(buffer_.data() + end_, room);
                }
            }
        } catch (...) {
            // Where the budget's interrupt fails the receive (Windows cancels
            // it) the failure is the budget's, not the peer's.
            if (phase_.load() == Phase::GivenUp) throw ELineTooLong();
            throw;
        }
        // The budget's interrupt may end the receive as at the peer's close:
        // what arrived is not the peer's last line.
        if (phase_.load() == Phase::GivenUp) throw ELineTooLong();
        closed_ = received == 0;
        end_ += received;
        bool found = ReadBufferedLine(line);
        // Lines that filled the room: a stream faster than its receives.
        if (found && received == room && buffer_.size() < console::StreamReceiveBytes) EarnLargerBuffer();
        if (found || closed_) {
            // Taken while the line came in: it is given up all the same.
            Phase waiting = Phase::Waiting;
            if (!phase_.compare_exchange_strong(waiting, Phase::Away)) throw ELineTooLong();
            return found;
        }
    }
}
