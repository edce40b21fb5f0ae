// Splits a TCP byte stream into messages, by default lines ended by CR LF
// (a lone CR or LF is text, a CR LF split between reads is found), or in
// the other framings senders use.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/GroupSizes.h"

class LineReader;

// Where a reader's buffer is counted.
class ReaderBudget {
public:
    virtual ~ReaderBudget() = default;
    // False when the reader may not have `bytes`.
    virtual bool Resize(LineReader& reader, std::size_t bytes) = 0;
    // For speed alone: true when the reader may grow to `bytes` from what no
    // line needs; never gives a line up, never waits.
    virtual bool ResizeFromSpare(LineReader&, std::size_t) { return false; }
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
    // Waits for at least one byte; 0 when the peer has closed in order.
    // Throws when the stream fails.
    virtual std::size_t Receive(char* buffer, std::size_t capacity) = 0;
    // Receive without the wait: false when Receive would wait.
    virtual bool ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received) {
        received = Receive(buffer, capacity);
        return true;
    }
    // Waits, with no buffer to receive into, until Receive would not: false
    // when the peer has closed in order. Throws what Receive throws.
    virtual bool WaitForBytes() { return true; }
};

// The budget took the reader's unfinished line, or its own line does not fit.
class ELineTooLong {};

// An octet count that is no number, is zero or exceeds the line limit: the
// stream's framing is lost.
class EBadOctetCount {
public:
    std::string bytes;  // the start of what stood where the count belonged
};

class LineReader {
public:
    static constexpr std::size_t BufferChunk = 8192;
    // Far beyond any syslog message, small enough that no peer can exhaust
    // the memory. A longer line is dropped; the stream goes on after it.
    static constexpr std::size_t DefaultLineLimit = 16 * 1024 * 1024;
    static_assert(console::KeptReceiveBytes % BufferChunk == 0, "a buffer grows and shrinks by whole chunks");
    // While the peer is quiet the buffer goes, or keeps the start of a line
    // alone up to this many bytes: a longer start keeps its buffer, so that
    // a long line that trickles in is not copied at every wait.
    static constexpr std::size_t QuietUnreadMoved = 2048;

    // `interrupt` makes a Receive waiting on the reader's thread return when
    // the budget gives its line up.
    explicit LineReader(std::size_t lineLimit = DefaultLineLimit, ReaderBudget* budget = nullptr,
                        std::function<void()> interrupt = {}, Framing framing = Framing::CrLf);
    ~LineReader();

    // The next message without its terminator or count. At the peer's close
    // what arrived of an unfinished one (of a count, its digits) comes last;
    // then false. Throws ELineTooLong when the budget took the line,
    // EBadOctetCount, or what the source throws.
    bool ReadLine(ByteSource& source, std::string& line);
    // Without a copy: `line` shows the buffer until the next ReadLine.
    bool ReadLine(ByteSource& source, std::string_view& line);
    // The next line when it has arrived already; false when only a receive
    // could bring it.
    bool ReadBufferedLine(std::string_view& line);

    // From any thread, under the budget's lock. The line the reader waits
    // for is given up, the wait interrupted, and ReadLine throws
    // ELineTooLong. False when it is not waiting: its thread is handing
    // lines on, and its buffer goes only at its next read however told.
    bool GiveUp();
    // The bytes of the line the reader waits for; 0 while it is not waiting.
    std::size_t UnfinishedBytes() const;
    std::size_t BufferSize() const { return buffer_.size(); }

private:
    // False when the budget refuses.
    bool Resize(std::size_t size);
    // After a receive that filled all the room it had.
    void EarnLargerBuffer();
    // To the size a fast stream earned, where the budget has it to spare.
    bool GrowForStream();
    void MoveUnreadTo(char* front);
    // Throws ELineTooLong when the budget refuses.
    void MakeRoom();
    std::size_t ReceiveRoom() const;
    void LetBufferGo();
    template <Framing framing>
    bool ReadEndedMessage(std::string_view& line);
    bool ReadCountedMessage(std::string_view& line);

    std::vector<char> buffer_;
    std::size_t start_ = 0;    // first byte not yet handed out
    std::size_t end_ = 0;      // one past the last byte received
    std::size_t scanned_ = 0;  // bytes before this end no message
    // The buffer a fast stream has earned (0: none): the peer sent more than
    // a receive could take. Gone when the peer falls quiet.
    std::size_t streamBytes_ = 0;
    bool closed_ = false;
    bool dropping_ = false;    // the unread bytes belong to a line beyond the limit
    std::size_t lineLimit_;
    Framing framing_;
    // The most bytes a message's framing adds: a terminator of up to two,
    // or a count as long as the limit's and its space.
    std::size_t framingBytes_;
    ReaderBudget* budget_;
    std::function<void()> interrupt_;

    // Only a waiting reader is given up. Leaving the wait and giving up are
    // exchanges of one atomic, so exactly one happens: a reader given up is
    // always one whose buffer goes at once.
    enum class Phase { Away, Waiting, GivenUp };
    std::atomic<Phase> phase_{Phase::Away};
    // The unread bytes when the reader began to receive; read by the budget.
    std::atomic<std::size_t> unfinished_{0};
};
