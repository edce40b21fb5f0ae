#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reception/LineBudget.h"
#include "reception/LineReader.h"

namespace {

// Hands out the stream in the chunks it was given, then an orderly close or
// a failure.
class ChunkSource : public ByteSource {
public:
    struct Reset {};
    ChunkSource(std::vector<std::string> chunks, bool resetAtEnd = false)
        : chunks_(chunks.begin(), chunks.end()), resetAtEnd_(resetAtEnd) {}
    std::size_t Receive(char* buffer, std::size_t capacity) override {
        if (chunks_.empty()) {
            if (resetAtEnd_) throw Reset();
            return 0;
        }
        std::string& next = chunks_.front();
        std::size_t count = std::min(capacity, next.size());
        std::memcpy(buffer, next.data(), count);
        next.erase(0, count);
        if (next.empty()) chunks_.pop_front();
        ++receives;
        return count;
    }
    int receives = 0;

private:
    std::deque<std::string> chunks_;
    bool resetAtEnd_;
};

std::vector<std::string> ReadAll(ByteSource& source, LineReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(source, line)) lines.push_back(line);
    return lines;
}

struct ChunkCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

class LineReaderTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(LineReaderTest, SplitsAtCrLfOnly) {
    ChunkSource source(GetParam().chunks);
    LineReader reader;
    EXPECT_EQ(ReadAll(source, reader), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineReaderTest,
    ::testing::Values(ChunkCase{"TwoLinesInOneRead", {"one\r\ntwo\r\n"}, {"one", "two"}},
                      ChunkCase{"CrLfSplitBetweenReads", {"one\r", "\ntwo\r\n"}, {"one", "two"}},
                      ChunkCase{"LoneCrAndLfStayInTheText", {"a\nb\rc\n\r\r\n"}, {"a\nb\rc\n\r"}},
                      ChunkCase{"EmptyLines", {"\r\n\r\n"}, {"", ""}},
                      ChunkCase{"ByteByByte", {"a", "b", "\r", "\n", "\r", "\n", "c", "\r", "\n"}, {"ab", "", "c"}},
                      ChunkCase{"NulAndHighBytes", {std::string("\0\xff\r\n", 4)}, {std::string("\0\xff", 2)}},
                      // a close in order keeps the text the sender meant
                      ChunkCase{"CloseMidLineGivesTheRest", {"one\r\nabc"}, {"one", "abc"}},
                      ChunkCase{"CloseAfterLoneCr", {"abc\r"}, {"abc\r"}}, ChunkCase{"NothingAtAll", {}, {}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST(LineReaderLongTest, KeepsLinesFarLongerThanOneChunk) {
    std::string longLine(100000, 'x');
    longLine[50000] = '\r';  // a lone CR deep inside
    ChunkSource source({longLine.substr(0, 8191), longLine.substr(8191) + "\r", "\nnext\r\n"});
    LineReader reader;
    EXPECT_EQ(ReadAll(source, reader), (std::vector<std::string>{longLine, "next"}));
}

TEST(LineReaderLongTest, ManyLinesOfOneBurstNeedOneRead) {
    std::string burst;
    for (int i = 0; i < 500; ++i) burst += "line " + std::to_string(i) + "\r\n";
    ChunkSource source({burst});
    LineReader reader;
    std::string line;
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(reader.ReadLine(source, line));
        EXPECT_EQ(line, "line " + std::to_string(i));
    }
    EXPECT_LE(source.receives, 2);
}

TEST(LineReaderFailureTest, AResetDropsTheUnfinishedText) {
    ChunkSource source({"one\r\nabc"}, true);
    LineReader reader;
    std::string line;
    ASSERT_TRUE(reader.ReadLine(source, line));
    EXPECT_THROW(reader.ReadLine(source, line), ChunkSource::Reset);
}

struct LimitCase {
    const char* name;
    std::size_t length;  // of the line's text
    bool kept;
};
void PrintTo(const LimitCase& value, std::ostream* out) { *out << value.name; }

class LineReaderLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The limit is exact; a longer line is dropped alone, and the lines around
// it come through, however the stream is cut (here: into pieces of 1000).
TEST_P(LineReaderLimitTest, DropsOnlyALineBeyondTheLimit) {
    constexpr std::size_t kLimit = 32768;
    std::string stream = "vorher\r\n" + std::string(GetParam().length, 'x') + "\r\nnachher\r\n";
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < stream.size(); at += 1000) chunks.push_back(stream.substr(at, 1000));
    ChunkSource source(chunks);
    LineReader reader(kLimit);
    std::vector<std::string> expected = {"vorher"};
    if (GetParam().kept) expected.push_back(std::string(GetParam().length, 'x'));
    expected.push_back("nachher");
    EXPECT_EQ(ReadAll(source, reader), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LineReaderLimitTest,
                         ::testing::Values(LimitCase{"OneUnder", 32767, true}, LimitCase{"Exact", 32768, true},
                                           LimitCase{"OneOver", 32769, false}, LimitCase{"TwoOver", 32770, false},
                                           LimitCase{"FarOver", 200000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineReaderLimitTest, ALastTextBeyondTheLimitIsDroppedToo) {
    ChunkSource exact({"a\r\n" + std::string(32768, 'x')});
    LineReader reader(32768);
    EXPECT_EQ(ReadAll(exact, reader), (std::vector<std::string>{"a", std::string(32768, 'x')}));
    ChunkSource over({"a\r\n" + std::string(32768, 'x') + "\r"});
    LineReader other(32768);
    EXPECT_EQ(ReadAll(over, other), (std::vector<std::string>{"a"}));
}

// What one long line made the buffer grow to goes back once it is done.
TEST(LineReaderMemoryTest, GivesTheBufferBackAfterALongLine) {
    ChunkSource source({std::string(1 << 20, 'x') + "\r\nkurz\r\n", "noch eine\r\n"});
    LineReader reader;
    std::string line;
    ASSERT_TRUE(reader.ReadLine(source, line));
    EXPECT_GE(reader.BufferSize(), std::size_t{1} << 20);
    ASSERT_TRUE(reader.ReadLine(source, line));
    ASSERT_TRUE(reader.ReadLine(source, line));
    EXPECT_EQ(line, "noch eine");
    EXPECT_LE(reader.BufferSize(), LineReader::KeptBytes);
}

// One budget for several readers: past it the reader with the longest
// unfinished line is told to give up, whichever reader asked, and the one
// that asked goes on once that line's buffer is gone.
TEST(LineReaderMemoryTest, TheBudgetTakesTheLongestUnfinishedLine) {
    LineBudget budget(900000);
    std::atomic<bool> toldToGiveUp{false};
    std::optional<LineReader> longest;
    longest.emplace(LineReader::DefaultLineLimit, &budget, [&] { toldToGiveUp = true; });
    LineReader shorter(LineReader::DefaultLineLimit, &budget);
    std::string line;
    ChunkSource longSource({std::string(400000, 'l')}, true);
    EXPECT_THROW(longest->ReadLine(longSource, line), ChunkSource::Reset);  // all of it received, unfinished
    // The given-up reader's own thread: it lets its buffer go when told.
    std::thread owner([&] {
        while (!toldToGiveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        longest.reset();
    });
    ChunkSource shortSource({std::string(150000, 's') + "\r\n"});
    ASSERT_TRUE(shorter.ReadLine(shortSource, line));
    owner.join();
    EXPECT_EQ(line.size(), 150000u);

    // Alone over the budget, a reader gives its own line up.
    LineReader alone(LineReader::DefaultLineLimit, &budget);
    ChunkSource tooMuch({std::string(1000000, 'a') + "\r\n"});
    EXPECT_THROW(alone.ReadLine(tooMuch, line), ELineTooLong);
}

}  // namespace
