#include "reception/LineReader.h"

#include <cstring>

LineReader::LineReader(std::size_t lineLimit) : lineLimit_(lineLimit) {}

bool LineReader::ReadBufferedLine(std::string_view& line) {
    // Look for CR LF in what has not been searched yet; a CR as the last
    // byte is looked at again once its successor has arrived.
    const char* data = buffer_.data();
    std::size_t from = scanned_ > start_ ? scanned_ : start_;
    while (from + 1 < end_) {
        const void* found = std::memchr(data + from, '\r', end_ - from - 1);
        if (found == nullptr) {
            from = end_ - 1;
            break;
        }
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (data[at + 1] == '\n') {
            line = std::string_view(data + start_, at - start_);
            start_ = at + 2;
            scanned_ = start_;
            return true;
        }
        from = at + 1;
    }
    scanned_ = from;

    if (closed_ && start_ < end_) {
        // The bytes stay where they are until the next receive, which a
        // closed stream never makes.
        line = std::string_view(data + start_, end_ - start_);
        start_ = end_;
        return true;
    }
    return false;
}

bool LineReader::ReadLine(ByteSource& source, std::string& line) {
    std::string_view view;
    if (!ReadLine(source, view)) return false;
    line.assign(view);
    return true;
}

bool LineReader::ReadLine(ByteSource& source, std::string_view& line) {
    for (;;) {
        if (ReadBufferedLine(line)) return true;
        if (closed_) return false;
        if (end_ - start_ >= lineLimit_) throw ELineTooLong();

        // Make room for one more chunk: move the unread bytes to the front,
        // and grow by whole chunks when they fill the buffer.
        if (start_ > 0 && buffer_.size() - end_ < BufferChunk) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            scanned_ -= start_;
            end_ -= start_;
            start_ = 0;
        }
        if (buffer_.size() - end_ < BufferChunk) {
            std::size_t wanted = buffer_.size() < BufferChunk ? BufferChunk : buffer_.size() * 2;
            std::size_t cap = (lineLimit_ / BufferChunk + 1) * BufferChunk;
            if (wanted > cap) wanted = cap;
            if (wanted < end_ + BufferChunk) wanted = end_ + BufferChunk;
            buffer_.resize(wanted);
        }
        std::size_t received = source.Receive(buffer_.data() + end_, buffer_.size() - end_);
        if (received == 0) {
            closed_ = true;
        } else {
            end_ += received;
        }
    }
}
