// Splits a TCP byte stream into lines ended by CR LF. A CR or an LF on its
// own stays in the text; a CR LF split between two reads is still found;
// bytes after a CR LF wait for the next line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads at most `capacity` bytes, waiting for at least one; 0 when the
    // peer has closed in order. Throws when the stream fails.
    virtual std::size_t Receive(char* buffer, std::size_t capacity) = 0;
};

// The line has grown past the limit without a CR LF.
class ELineTooLong {};

class LineReader {
public:
    // Reads are made in chunks of this size; the buffer grows by whole chunks.
    static constexpr std::size_t BufferChunk = 8192;
    // An unfinished line may hold this much before the connection is given
    // up: far beyond any syslog message, and a bound for one connection (not
    // for many together).
    static constexpr std::size_t DefaultLineLimit = 16 * 1024 * 1024;

    explicit LineReader(std::size_t lineLimit = DefaultLineLimit);

    // Puts the next line, without its CR LF, into `line`. When the peer has
    // closed in order, the text after the last CR LF comes as a last line of
    // its own; after that, false. Throws ELineTooLong, or what the source throws.
    bool ReadLine(ByteSource& source, std::string& line);

    // The same without a copy: `line` shows the reader's own buffer and
    // stays valid until the next ReadLine, which may receive.
    bool ReadLine(ByteSource& source, std::string_view& line);

    // The next line when it has arrived already, without receiving; false
    // when only a receive could bring it. The lines that one receive brings
    // are taken this way and handled together.
    bool ReadBufferedLine(std::string_view& line);

private:
    std::vector<char> buffer_;
    std::size_t start_ = 0;    // first byte not yet handed out
    std::size_t end_ = 0;      // one past the last byte received
    std::size_t scanned_ = 0;  // bytes before this hold no CR LF start
    bool closed_ = false;
    std::size_t lineLimit_;
};
