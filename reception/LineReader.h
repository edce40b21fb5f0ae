// Splits a TCP byte stream into messages, by default lines ended by CR LF:
// a CR or an LF on its own stays in the text; a CR LF split between two
// reads is still found; bytes after a CR LF wait for the next line. The
// other framings that senders use are chosen with Framing.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/GroupSizes.h"

class LineReader;

// Where a reader's buffer is counted: told of every size it is to have,
// and when it has none any more.
class ReaderBudget {
public:
    virtual ~ReaderBudget() = default;
    // False when the reader may not have `bytes`.
    virtual bool Resize(LineReader& reader, std::size_t bytes) = 0;
    virtual void Remove(LineReader& reader) = 0;
};

// Where a message of the stream ends.
enum class Framing {
    CrLf,        // at CR LF
    Lf,          // at LF; a CR right before it is not part of the message
    Nul,         // at NUL
    OctetCount,  // RFC 6587 octet counting: "LENGTH SP MESSAGE", no terminator
    Auto,        // decided at each message: counted when it begins with 1 to 9,
                 // else ended by the first LF (a CR before it dropped) or NUL
};

// The framing of a name ("crlf", "lf", "nul", "octet", "auto", any case);
// false for any other text.
bool FramingByName(std::string_view name, Framing& framing);

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads at most `capacity` bytes, waiting for at least one; 0 when the
    // peer has closed in order. Throws when the stream fails.
    virtual std::size_t Receive(char* buffer, std::size_t capacity) = 0;
    // Receive without the wait: false when nothing has arrived and Receive
    // would wait. By default a source that never waits.
    virtual bool ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received) {
        received = Receive(buffer, capacity);
        return true;
    }
    // Waits until Receive would not wait, with no buffer to receive into:
    // false when the peer has closed in order. The reader calls it after
    // ReceiveArrived found nothing and it gave its buffer back. Throws what
    // Receive throws.
    virtual bool WaitForBytes() { return true; }
};

// The reader has been told to give its unfinished line up (the budget of
// all connections is spent and its unfinished line is the longest), or its
// own line does not fit the budget.
class ELineTooLong {};

// An octet count that is no number, is zero or exceeds the line limit: the
// stream's framing is lost, nothing after it can be read as messages.
class EBadOctetCount {
public:
    // The start of what stood where the count belonged.
    std::string bytes;
};

class LineReader {
public:
    // Reads are made in chunks of this size; the buffer grows by whole chunks.
    static constexpr std::size_t BufferChunk = 8192;
    // The longest text of a line (without its CR LF): far beyond any syslog
    // message, small enough that no peer can exhaust the memory. A longer
    // line is dropped, and the stream goes on after its CR LF.
    static constexpr std::size_t DefaultLineLimit = 16 * 1024 * 1024;
    static_assert(console::KeptReceiveBytes % BufferChunk == 0, "a buffer grows and shrinks by whole chunks");
    // While the peer is quiet, the buffer goes (a quiet peer keeps no
    // memory of the reader's), or, when the start of a line waits for its
    // rest, it keeps those bytes alone up to this many: a longer start
    // keeps its buffer, so that a long line that trickles in is not copied
    // at every wait.
    static constexpr std::size_t QuietUnreadMoved = 2048;

    // With a budget, the buffer's size is reported to it whenever it
    // changes, and `interrupt` is what makes a Receive waiting on another
    // thread return when the budget tells this reader to give up.
    explicit LineReader(std::size_t lineLimit = DefaultLineLimit, ReaderBudget* budget = nullptr,
                        std::function<void()> interrupt = {}, Framing framing = Framing::CrLf);
    ~LineReader();

    // Puts the next line, without its CR LF, into `line`. When the peer has
    // closed in order, the text after the last CR LF comes as a last line of
    // its own; after that, false. Throws ELineTooLong when the budget took
    // the line, or what the source throws. The other framings alike: the
    // message without its terminator or its count; an unfinished message at
    // the close is what arrived of it (of an unfinished count, its digits);
    // EBadOctetCount for a count that cannot be.
    bool ReadLine(ByteSource& source, std::string& line);

    // The same without a copy: `line` shows the reader's own buffer and
    // stays valid until the next ReadLine, which may receive.
    bool ReadLine(ByteSource& source, std::string_view& line);

    // The next line when it has arrived already, without receiving; false
    // when only a receive could bring it. The lines that one receive brings
    // are taken this way and handled together.
    bool ReadBufferedLine(std::string_view& line);

    // From any thread, under the budget's lock: while the reader waits
    // for the rest of a line (inside ReadLine, to receive), that line is
    // given up: the wait is interrupted and ReadLine throws ELineTooLong.
    // False, and nothing given up, when the reader is not waiting: its
    // thread is handing lines on, and its buffer goes only at its next
    // read however it is told.
    bool GiveUp();

    // From any thread, under the budget's lock: the bytes of the line the
    // reader waits for the rest of; 0 while it is not waiting.
    std::size_t UnfinishedBytes() const;

    std::size_t BufferSize() const { return buffer_.size(); }

private:
    // Sizes the buffer to `size` bytes, keeping the unread ones; false when
    // the budget refuses.
    bool Resize(std::size_t size);
    // Moves the unread bytes to `front`, the start of the buffer to be.
    void MoveUnreadTo(char* front);
    // Makes room for one more receive; throws ELineTooLong when the budget refuses.
    void MakeRoom();
    // What the next receive may bring: the room, never more than the
    // longest line and its framing unread.
    std::size_t ReceiveRoom() const;
    // Before a wait for a quiet peer: gives back what the buffer holds
    // beyond its unread bytes (see QuietUnreadMoved).
    void LetBufferGo();
    // ReadBufferedLine for the framings whose messages end in a terminator.
    template <Framing framing>
    bool ReadEndedMessage(std::string_view& line);
    bool ReadCountedMessage(std::string_view& line);

    std::vector<char> buffer_;
    std::size_t start_ = 0;    // first byte not yet handed out
    std::size_t end_ = 0;      // one past the last byte received
    std::size_t scanned_ = 0;  // bytes before this end no message
    bool closed_ = false;
    bool dropping_ = false;    // the unread bytes belong to a line beyond the limit
    std::size_t lineLimit_;
    Framing framing_;
    // The most bytes beside a message's text that its framing adds: a
    // terminator of up to two bytes, or a count of as many digits as the
    // limit has and its space.
    std::size_t framingBytes_;
    ReaderBudget* budget_;
    std::function<void()> interrupt_;

    // Where the reader's thread is, as the budget sees it. Only a waiting
    // reader is given up; the thread leaves the wait and the budget gives
    // it up by exchanges of one atomic, so that exactly one of the two
    // happens: a reader given up is always one whose buffer goes at once.
    enum class Phase { Away, Waiting, GivenUp };
    std::atomic<Phase> phase_{Phase::Away};
    // The unread bytes when the reader began to receive; the budget reads
    // it while the reader waits.
    std::atomic<std::size_t> unfinished_{0};
};
