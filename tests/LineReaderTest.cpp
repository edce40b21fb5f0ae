#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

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

TEST(LineReaderFailureTest, GivesUpALineBeyondTheLimit) {
    ChunkSource source({std::string(40000, 'x'), "\r\n"});
    LineReader reader(32768);
    std::string line;
    EXPECT_THROW(reader.ReadLine(source, line), ELineTooLong);

    ChunkSource fits({std::string(30000, 'x'), "\r\n"});
    LineReader roomy(32768);
    ASSERT_TRUE(roomy.ReadLine(fits, line));
    EXPECT_EQ(line.size(), 30000u);
}

}  // namespace
