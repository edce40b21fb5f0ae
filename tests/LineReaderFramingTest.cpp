// The framings other than CR LF: where each ends a message, whatever the
// network's cuts, and what a count that cannot be does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "reception/LineReader.h"

namespace {

// Hands out the stream in pieces of `piece` bytes (every size of piece is
// a way the network may cut it), then an orderly close.
class PieceSource : public ByteSource {
public:
    PieceSource(std::string stream, std::size_t piece) : stream_(std::move(stream)), piece_(piece) {}
    // Gives the smallest of the room offered, the piece size and what is left of the stream. Once
    // the stream is used up that is 0, which the reader takes as the peer's orderly close, and
    // further calls keep giving 0.
    std::size_t Receive(char* buffer, std::size_t capacity) override {
        std::size_t count = std::min({capacity, piece_, stream_.size() - at_});
        std::memcpy(buffer, stream_.data() + at_, count);
        at_ += count;
        return count;
    }

private:
    std::string stream_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// Collects messages until ReadLine returns false at the close. An exception passes through and
// loses the lines gathered so far, which is why the test of bad counts runs its own loop.
std::vector<std::string> ReadAll(ByteSource& source, LineReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(source, line)) lines.push_back(line);
    return lines;
}

using std::string_literals::operator""s;

// The texts are std::string because several hold NUL bytes: the s suffix keeps a literal's full
// length, where a plain literal would end at its first NUL.
struct FramingCase {
    const char* name;
    Framing framing;
    std::string stream;
    std::vector<std::string> messages;
};
void PrintTo(const FramingCase& value, std::ostream* out) { *out << value.name; }

class LineReaderFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(LineReaderFramingTest, SplitsTheStreamWhereverTheNetworkCutsIt) {
    // Pieces of 1 byte split each CR LF pair and each count of several digits; 100000 is longer
    // than any stream in the table, so there only the reader's own buffer limits a receive. Source
    // and reader are new for each size, since both carry a position from one call to the next.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{100000}}) {
        PieceSource source(GetParam().stream, piece);
        LineReader reader(LineReader::DefaultLineLimit, nullptr, {}, GetParam().framing);
        EXPECT_EQ(ReadAll(source, reader), GetParam().messages) << "in pieces of " << piece;
    }
}

// Under Lf only the one CR directly before the LF is dropped, so of the two CRs ending
// LfKeepsOtherCrAndNul the first stays. At the close, "zw" is delivered although its count asked
// for 10 bytes, digits without a blank come out as text, and a finished count with nothing behind
// it gives no message. In AutoMixed the 4 takes a, LF, b, LF; "<1>c" runs to its LF; the 3 takes
// x, NUL, y; and "<2>z" runs to its NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, LineReaderFramingTest,
    ::testing::Values(
        FramingCase{"LfEndsMessages", Framing::Lf, "eins\nzwei\n\n", {"eins", "zwei", ""}},
        // a CR LF sender shows the same lines as under crlf
        FramingCase{"LfDropsTheCrBeforeIt", Framing::Lf, "eins\r\nzwei\r\n", {"eins", "zwei"}},
        FramingCase{"LfKeepsOtherCrAndNul", Framing::Lf, "a\rb\0c\r\r\n"s, {"a\rb\0c\r"s}},
        FramingCase{"LfRestAtTheClose", Framing::Lf, "eins\nletzte\r", {"eins", "letzte\r"}},
        FramingCase{"NulEndsMessages", Framing::Nul, "<14>eins\0<14>zwei\0"s, {"<14>eins", "<14>zwei"}},
        FramingCase{"NulKeepsLineFeeds", Framing::Nul, "a\r\nb\nc\0"s, {"a\r\nb\nc"}},
        FramingCase{"NulRestAtTheClose", Framing::Nul, "eins\0zwei"s, {"eins", "zwei"}},
        FramingCase{"OctetCounted", Framing::OctetCount, "4 eins5 zwei!1 x", {"eins", "zwei!", "x"}},
        // the count decides alone: terminators are text
        FramingCase{"OctetKeepsAnyByte", Framing::OctetCount, "6 a\r\nb\0\n3 \n\n\n"s, {"a\r\nb\0\n"s, "\n\n\n"}},
        FramingCase{"OctetWithLfAfterEach", Framing::OctetCount, "5 eins\n5 zwei\n", {"eins\n", "zwei\n"}},
        FramingCase{"OctetLongCount", Framing::OctetCount, "12 <13>abcdefgh", {"<13>abcdefgh"}},
        // the peer's orderly close: what arrived of the last message
        FramingCase{"OctetUnfinishedText", Framing::OctetCount, "4 eins10 zw", {"eins", "zw"}},
        FramingCase{"OctetUnfinishedCount", Framing::OctetCount, "4 eins12", {"eins", "12"}},
        FramingCase{"OctetCountAloneAtTheClose", Framing::OctetCount, "4 eins3 ", {"eins"}},
        FramingCase{"AutoCounted", Framing::Auto, "4 eins5 zwei!", {"eins", "zwei!"}},
        FramingCase{"AutoLf", Framing::Auto, "<13>eins\n<13>zwei\r\n", {"<13>eins", "<13>zwei"}},
        FramingCase{"AutoNul", Framing::Auto, "<14>eins\0<14>zwei\n"s, {"<14>eins", "<14>zwei"}},
        // decided anew at every message
        FramingCase{"AutoMixed", Framing::Auto, "4 a\nb\n<1>c\n3 x\0y<2>z\0"s, {"a\nb\n", "<1>c", "x\0y"s, "<2>z"}},
        FramingCase{"AutoZeroIsNoCount", Framing::Auto, "0 null\n", {"0 null"}},
        FramingCase{"AutoRestAtTheClose", Framing::Auto, "<13>eins\n<13>zw", {"<13>eins", "<13>zw"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With counted messages nothing but the count tells where the next one starts, so a wrong count
// leaves no place to resume. Messages completed before it are still delivered.
TEST(LineReaderFramingTest, ABadCountEndsTheStream) {
    struct Case {
        Framing framing;
        std::string stream;
        std::vector<std::string> before;  // the messages read before it
        std::string shown;                 // what the failure carries
    };
    // A count starts with 1 to 9, holds digits only and ends with one blank; a leading zero,
    // blank, sign, a tab or a letter breaks that. The 23 nines do not fit into 64 bits and must
    // fail like any other count that is too large, not wrap round to a small one. Of forty 7s
    // without a blank the failure carries the first 32. Under Auto a first digit of 1 to 9 settles
    // on a count, so "2x zwei" fails although an LF follows.
    const Case cases[] = {
        {Framing::OctetCount, "<13>text\n", {}, "<13>text\n"},
        {Framing::OctetCount, "4 eins0 ", {"eins"}, "0 "},
        {Framing::OctetCount, "04 eins", {}, "04 eins"},
        {Framing::OctetCount, " 4 eins", {}, " 4 eins"},
        {Framing::OctetCount, "4x eins", {}, "4x eins"},
        {Framing::OctetCount, "4\teins", {}, "4\teins"},
        {Framing::OctetCount, "-4 eins", {}, "-4 eins"},
        {Framing::OctetCount, "16777217 x", {}, "16777217 x"},
        {Framing::OctetCount, "99999999999999999999999 ", {}, "99999999999999999999999 "},
        {Framing::OctetCount, "4 eins" + std::string(40, '7'), {"eins"}, std::string(32, '7')},
        {Framing::Auto, "<13>eins\n2x zwei\n", {"<13>eins"}, "2x zwei\n"},
        {Framing::Auto, "17000000 x", {}, "17000000 x"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{100}}) {
            PieceSource source(c.stream, piece);
            LineReader reader(LineReader::DefaultLineLimit, nullptr, {}, c.framing);
            // Declared outside the try block so that the handler can compare what was read before
            // the failure.
            std::vector<std::string> lines;
            std::string line;
            try {
                while (reader.ReadLine(source, line)) lines.push_back(line);
                // Reached only when ReadLine returned false, which means the bad count went by
                // without an exception.
                ADD_FAILURE() << "\"" << c.stream << "\" read to its end";
            } catch (const EBadOctetCount& bad) {
                EXPECT_EQ(lines, c.before) << c.stream;
                // cut pieces show what had arrived when the count failed
                if (piece > 1) {
                    EXPECT_EQ(bad.bytes, c.shown) << c.stream;
                }
                // Holds for both piece sizes: however early the count fails, the bytes carried
                // begin with the bad count itself, so for "4 eins0 " with '0' and not with the '4'
                // of the message already delivered.
                EXPECT_EQ(bad.bytes.substr(0, 1), c.shown.substr(0, 1)) << c.stream;
            }
        }
    }
}

// Limits in every framing, with a small limit: a message of the limit's
// length is whole; a longer delimited one is dropped alone; a longer count
// ends the stream.
TEST(LineReaderFramingTest, TheLineLimitHoldsInEveryFraming) {
    constexpr std::size_t kLimit = 10;
    const std::string atLimit(kLimit, 'a');
    const std::string beyond(kLimit + 1, 'b');
    const std::string far(5 * kLimit, 'c');
    struct Case {
        Framing framing;
        std::string stream;
        std::vector<std::string> messages;
    };
    // The CR before an LF does not count towards the limit: ten letters with CR LF are kept,
    // eleven are dropped. Messages behind a dropped one still arrive, as does the unterminated "y"
    // at the close. The count 10 takes exactly the ten letters, so the "1 x" behind them is read
    // as the next message.
    const Case cases[] = {
        {Framing::Lf, atLimit + "\n" + beyond + "\nx\n" + far + "\ny", {atLimit, "x", "y"}},
        {Framing::Lf, atLimit + "\r\n" + beyond + "\r\nx\n", {atLimit, "x"}},
        {Framing::Nul, atLimit + '\0' + beyond + '\0' + "x" + '\0' + far + '\0' + "y", {atLimit, "x", "y"}},
        {Framing::Auto, atLimit + "\n" + beyond + "\0" + far + "\n" + "3 abc", {atLimit, "abc"}},
        {Framing::OctetCount, "10 " + atLimit + "1 x", {atLimit, "x"}},
        // the rest at the close, beyond the limit, is dropped too
        {Framing::Lf, "x\n" + beyond, {"x"}},
        {Framing::Nul, "x" + std::string(1, '\0') + far, {"x"}},
    };
    for (const Case& c : cases) {
        // With pieces of 4 the limit of 10 falls inside the third piece, while 1000 can bring kept
        // and dropped messages in one receive.
        for (std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{1000}}) {
            PieceSource source(c.stream, piece);
            LineReader reader(kLimit, nullptr, {}, c.framing);
            EXPECT_EQ(ReadAll(source, reader), c.messages) << c.stream << " in pieces of " << piece;
        }
    }
    // A count of 11 is one over the limit. Unlike a delimited message of that length it is not
    // skipped: the first ReadLine throws, although all eleven bytes are there.
    PieceSource source("11 " + beyond, 1000);
    LineReader reader(kLimit, nullptr, {}, Framing::OctetCount);
    std::string line;
    EXPECT_THROW(reader.ReadLine(source, line), EBadOctetCount);
}

// The longest count that the default limit allows: its message arrives
// whole, however many receives it takes.
TEST(LineReaderFramingTest, ACountOfTheWholeLimitIsRead) {
    std::string text(LineReader::DefaultLineLimit, 'x');
    text.front() = '<';
    text.back() = '>';
    // The short message behind the long one shows that exactly the counted bytes were taken: one
    // byte too few would leave the '>' in front of "2 ok", where no count can start.
    PieceSource source(std::to_string(text.size()) + " " + text + "2 ok", 1 << 20);
    LineReader reader(LineReader::DefaultLineLimit, nullptr, {}, Framing::OctetCount);
    std::string line;
    ASSERT_TRUE(reader.ReadLine(source, line));
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both long texts on a
    // mismatch; the size is enough to see what was lost.
    EXPECT_TRUE(line == text) << "a message of " << line.size() << " bytes";
    ASSERT_TRUE(reader.ReadLine(source, line));
    EXPECT_EQ(line, "ok");
}

TEST(LineReaderFramingTest, FramingNames) {
    struct Case {
        const char* name;
        bool known;
        Framing framing;
    };
    // Names match as a whole and in any mix of case, with no blanks trimmed and no longer or
    // shorter forms accepted. The last one holds bytes above 127, which are negative where char is
    // signed. In the rows with false the framing is only a filler.
    const Case cases[] = {
        {"crlf", true, Framing::CrLf},     {"CRLF", true, Framing::CrLf},   {"lf", true, Framing::Lf},
        {"Lf", true, Framing::Lf},         {"nul", true, Framing::Nul},     {"NUL", true, Framing::Nul},
        {"octet", true, Framing::OctetCount}, {"Octet", true, Framing::OctetCount},
        {"auto", true, Framing::Auto},     {"AUTO", true, Framing::Auto},   {"", false, Framing::CrLf},
        {"cr", false, Framing::CrLf},      {"lf ", false, Framing::CrLf},   {" lf", false, Framing::CrLf},
        {"null", false, Framing::CrLf},    {"octets", false, Framing::CrLf}, {"octet-counted", false, Framing::CrLf},
        {"-lf", false, Framing::CrLf},     {"l\xc3\xa4", false, Framing::CrLf},
    };
    for (const Case& c : cases) {
        Framing framing = Framing::CrLf;
        EXPECT_EQ(FramingByName(c.name, framing), c.known) << c.name;
        // The framing is compared only for a known name; what an unknown one leaves in the
        // variable is not laid down here.
        if (c.known) {
            EXPECT_EQ(framing, c.framing) << c.name;
        }
    }
}

}  // namespace
