#include "reception/LineReader.h"

#include <cstring>

#include "reception/LineBudget.h"

LineReader::LineReader(std::size_t lineLimit, LineBudget* budget, std::function<void()> interrupt)
    : lineLimit_(lineLimit), budget_(budget), interrupt_(std::move(interrupt)) {}

LineReader::~LineReader() {
    // The memory first, then the word that it is free.
    std::vector<char>().swap(buffer_);
    if (budget_ != nullptr) budget_->Remove(*this);
}

void LineReader::GiveUp() {
    givenUp_ = true;
    if (interrupt_) interrupt_();
}

bool LineReader::ReadBufferedLine(std::string_view& line) {
    for (;;) {
        // Look for CR LF in what has not been searched yet; a CR as the last
        // byte is looked at again once its successor has arrived.
        const char* data = buffer_.data();
        std::size_t from = scanned_ > start_ ? scanned_ : start_;
        std::size_t found = end_;
        while (from + 1 < end_) {
            const void* cr = std::memchr(data + from, '\r', end_ - from - 1);
            if (cr == nullptr) {
                from = end_ - 1;
                break;
            }
            std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
            if (data[at + 1] == '\n') {
                found = at;
                break;
            }
            from = at + 1;
        }
        if (found != end_) {
            std::size_t lineStart = start_;
            start_ = found + 2;
            scanned_ = start_;
            if (dropping_) {
                // The end of the line beyond the limit: the stream goes on.
                dropping_ = false;
                continue;
            }
            line = std::string_view(data + lineStart, found - lineStart);
            return true;
        }
        scanned_ = from;
        if (dropping_) {
            // Nothing of the line beyond the limit is kept but a last CR,
            // whose LF may come next.
            start_ = end_ > start_ && data[end_ - 1] == '\r' ? end_ - 1 : end_;
            if (closed_) start_ = end_;
            scanned_ = start_;
            return false;
        }
        // A receive brings at most what fits the limit (see MakeRoom); more
        // unread bytes without CR LF than a line may hold plus its CR LF
        // mean a line beyond the limit.
        if (end_ - start_ >= lineLimit_ + 2 || (closed_ && end_ - start_ > lineLimit_)) {
            dropping_ = true;
            continue;
        }
        if (closed_ && start_ < end_) {
            // The bytes stay where they are until the next receive, which a
            // closed stream never makes.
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
    std::size_t unread = end_ - start_;
    if (size < buffer_.size()) {
        // A new, smaller buffer: a vector never gives memory back by itself.
        std::vector<char> smaller(size);
        if (unread > 0) std::memcpy(smaller.data(), buffer_.data() + start_, unread);
        buffer_.swap(smaller);
    } else {
        // The first buffer has no storage yet, and nothing to move.
        if (unread > 0) std::memmove(buffer_.data(), buffer_.data() + start_, unread);
        buffer_.resize(size);
        if (budget_ != nullptr) (void)budget_->Resize(*this, size);
    }
    scanned_ -= start_;
    end_ = unread;
    start_ = 0;
    return true;
}

void LineReader::MakeRoom() {
    std::size_t unread = end_ - start_;
    // A buffer that a long line made large goes back to a modest size once
    // that line is done.
    if (buffer_.size() > KeptBytes && unread + BufferChunk <= KeptBytes) {
        if (!Resize(KeptBytes)) throw ELineTooLong();
        return;
    }
    if (buffer_.size() - end_ >= BufferChunk) return;
    // Move the unread bytes to the front, and grow by whole chunks when they
    // fill the buffer.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, unread);
        scanned_ -= start_;
        end_ = unread;
        start_ = 0;
        if (buffer_.size() - end_ >= BufferChunk) return;
    }
    std::size_t wanted = buffer_.size() < BufferChunk ? BufferChunk : buffer_.size() * 2;
    std::size_t cap = ((lineLimit_ + 2) / BufferChunk + 1) * BufferChunk;
    if (wanted > cap) wanted = cap;
    if (wanted < end_ + BufferChunk) wanted = end_ + BufferChunk;
    if (!Resize(wanted)) throw ELineTooLong();
}

bool LineReader::ReadLine(ByteSource& source, std::string_view& line) {
    for (;;) {
        if (givenUp_) throw ELineTooLong();
        if (ReadBufferedLine(line)) return true;
        if (closed_) return false;
        MakeRoom();
        // Never more than the longest line and its CR LF unread: a line
        // beyond the limit is known as such before more arrives.
        std::size_t room = buffer_.size() - end_;
        std::size_t fits = lineLimit_ + 2 - (end_ - start_);
        std::size_t received = source.Receive(buffer_.data() + end_, room < fits ? room : fits);
        // A budget that took the line may have ended the receive as if the
        // peer had closed: what arrived is not the peer's last line.
        if (givenUp_) throw ELineTooLong();
        if (received == 0) {
            closed_ = true;
        } else {
            end_ += received;
        }
    }
}
