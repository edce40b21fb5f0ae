#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reception/LineBudget.h"
#include "reception/LineReader.h"

namespace {

// Hands out the front of `chunks`, at most `capacity` bytes of it.
std::size_t TakeChunk(std::deque<std::string>& chunks, char* buffer, std::size_t capacity) {
    std::string& next = chunks.front();
    std::size_t count = std::min(capacity, next.size());
    std::memcpy(buffer, next.data(), count);
    next.erase(0, count);
    if (next.empty()) chunks.pop_front();
    return count;
}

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
        ++receives;
        return TakeChunk(chunks_, buffer, capacity);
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
    EXPECT_LE(reader.BufferSize(), console::KeptReceiveBytes);
}

// The connections' budget, and what it has taken the reader to hold.
class TalliedBudget : public ReaderBudget {
public:
    TalliedBudget(std::size_t bytes, std::size_t overshoot) : budget_(bytes, overshoot) {}
    bool Resize(LineReader& reader, std::size_t bytes) override {
        if (!budget_.Resize(reader, bytes)) return false;
        held = bytes;
        return true;
    }
    bool ResizeFromSpare(LineReader& reader, std::size_t bytes) override {
        if (!budget_.ResizeFromSpare(reader, bytes)) return false;
        held = bytes;
        return true;
    }
    void Remove(LineReader& reader) override {
        budget_.Remove(reader);
        held = 0;
    }
    std::size_t held = 0;

private:
    LineBudget budget_;
};

// Hands out its chunks; an empty chunk is a quiet peer: nothing has
// arrived, and the wait that follows notes what the reader holds while it
// waits. After the last chunk the peer closes, during a wait.
class QuietSource : public ByteSource {
public:
    QuietSource(std::vector<std::string> chunks, const LineReader& reader, const TalliedBudget& budget)
        : chunks_(chunks.begin(), chunks.end()), reader_(reader), budget_(budget) {}
    std::size_t Receive(char* buffer, std::size_t capacity) override {
        return chunks_.empty() ? 0 : TakeChunk(chunks_, buffer, capacity);
    }
    bool ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received) override {
        if (chunks_.empty() || chunks_.front().empty()) return false;
        received = Receive(buffer, capacity);
        return true;
    }
    bool WaitForBytes() override {
        heldWhileQuiet.push_back(reader_.BufferSize());
        budgetWhileQuiet.push_back(budget_.held);
        if (chunks_.empty()) return false;
        chunks_.pop_front();
        return true;
    }
    std::vector<std::size_t> heldWhileQuiet;
    std::vector<std::size_t> budgetWhileQuiet;

private:
    std::deque<std::string> chunks_;
    const LineReader& reader_;
    const TalliedBudget& budget_;
};

struct QuietCase {
    const char* name;
    std::vector<std::string> chunks;  // "" a quiet peer
    std::vector<std::string> lines;
    std::vector<std::size_t> held;  // the buffer at each wait
};
void PrintTo(const QuietCase& quiet, std::ostream* out) { *out << quiet.name; }

class LineReaderQuietTest : public ::testing::TestWithParam<QuietCase> {};

// While the peer is quiet the reader holds its unread bytes at most, and
// the budget knows it; a long unfinished line keeps its buffer, so that a
// line that trickles in is not copied at each wait. The lines come through
// whole either way.
TEST_P(LineReaderQuietTest, HoldsNoMoreThanItsUnreadBytesWhileThePeerIsQuiet) {
    TalliedBudget budget(1 << 20, 0);
    LineReader reader(LineReader::DefaultLineLimit, &budget);
    QuietSource source(GetParam().chunks, reader, budget);
    EXPECT_EQ(ReadAll(source, reader), GetParam().lines);
    EXPECT_EQ(source.heldWhileQuiet, GetParam().held);
    EXPECT_EQ(source.budgetWhileQuiet, GetParam().held);
}

const std::string kLongStart(LineReader::QuietUnreadMoved + 1, 's');
const std::string kBurst = [] {
    std::string burst;
    for (int i = 0; i < 3000; ++i) burst += "zeile " + std::to_string(i) + "\r\n";
    return burst;
}();
std::vector<std::string> BurstLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) lines.push_back("zeile " + std::to_string(i));
    return lines;
}
std::vector<std::string> Then(std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineReaderQuietTest,
    ::testing::Values(
        QuietCase{"NothingUnreadHoldsNothing", {"eins\r\nzwei\r\n", "", "drei\r\n"}, {"eins", "zwei", "drei"}, {0, 0}},
        QuietCase{"AfterABurst", {kBurst, "", "danach\r\n"}, Then(BurstLines(), "danach"), {0, 0}},
        QuietCase{"AShortStartHoldsItsBytes", {"eins\r\nhal", "", "b\r\n"}, {"eins", "halb"}, {3, 0}},
        QuietCase{"ALongStartKeepsItsBuffer",
                  {kLongStart, "", "\r\n"},
                  {kLongStart},
                  {2 * LineReader::BufferChunk, 0}},  // grown for the receive that found nothing
        QuietCase{"AStartEndsWithTheClose", {"eins\r\nrest"}, {"eins", "rest"}, {4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream faster than its receives is taken in larger pieces, up to the
// stream's size and only from what the budget has to spare; once the peer
// is quiet the reader holds nothing again.
TEST(LineReaderMemoryTest, AFastStreamGrowsTheBufferOnlyFromWhatTheBudgetSpares) {
    std::string stream;
    for (int i = 0; i < 20000; ++i) stream += "zeile " + std::to_string(i) + "\r\n";
    const struct {
        std::size_t budget;
        std::size_t largest;
    } cases[] = {{std::size_t{1} << 20, console::StreamReceiveBytes}, {64 * 1024, console::KeptReceiveBytes}};
    for (const auto& c : cases) {
        TalliedBudget budget(c.budget, 0);
        LineReader reader(LineReader::DefaultLineLimit, &budget);
        QuietSource source({stream, "", "danach\r\n"}, reader, budget);
        std::size_t lines = 0;
        std::size_t largest = 0;
        std::string line;
        while (reader.ReadLine(source, line)) {
            ++lines;
            largest = std::max(largest, reader.BufferSize());
        }
        EXPECT_EQ(lines, 20001u) << c.budget;
        EXPECT_EQ(line, "danach");
        EXPECT_EQ(largest, c.largest) << c.budget;
        EXPECT_EQ(source.heldWhileQuiet, (std::vector<std::size_t>{0, 0})) << c.budget;
        EXPECT_EQ(source.budgetWhileQuiet, (std::vector<std::size_t>{0, 0})) << c.budget;
    }
}

// One budget for several readers: past it the reader with the longest
// unfinished line is told to give up, whichever reader asked, and the one
// that asked goes on once that line's buffer is gone (no overshoot allowed
// here).
TEST(LineReaderMemoryTest, TheBudgetTakesTheLongestUnfinishedLine) {
    LineBudget budget(900000, 0);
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

// Hands out its chunks, then waits until it is woken, as a connection
// waits for its peer; woken, it reports an orderly close, or fails as a
// cancelled receive does.
class WaitingSource : public ByteSource {
public:
    explicit WaitingSource(std::vector<std::string> chunks, bool failWhenWoken = false)
        : chunks_(chunks.begin(), chunks.end()), failWhenWoken_(failWhenWoken) {}
    std::size_t Receive(char* buffer, std::size_t capacity) override {
        std::unique_lock<std::mutex> guard(lock_);
        if (chunks_.empty()) {
            waiting_ = true;
            changed_.notify_all();
            changed_.wait(guard, [this] { return woken_; });
            if (failWhenWoken_) throw ChunkSource::Reset();
            return 0;
        }
        return TakeChunk(chunks_, buffer, capacity);
    }
    void WaitUntilWaiting() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return waiting_; });
    }
    void Wake() {
        std::lock_guard<std::mutex> guard(lock_);
        woken_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> chunks_;
    bool waiting_ = false;
    bool woken_ = false;
    const bool failWhenWoken_;
};

// Where the budget's interrupt makes the waiting receive fail instead of
// end (Windows cancels it), the failure is still the budget's: the reader
// throws ELineTooLong, which resets the connection, not the receive's own.
TEST(LineReaderMemoryTest, AReceiveFailedByTheGiveUpIsTheBudgets) {
    LineBudget budget(210000, 131072);
    WaitingSource otherSource({std::string(90000, 'f') + "\r\n" + std::string(40000, 'u')}, true);
    LineReader other(LineReader::DefaultLineLimit, &budget, [&] { otherSource.Wake(); });
    std::string line;
    ASSERT_TRUE(other.ReadLine(otherSource, line));
    bool budgetsFailure = false;
    std::thread otherThread([&] {
        try {
            (void)other.ReadLine(otherSource, line);
        } catch (const ELineTooLong&) {
            budgetsFailure = true;
        } catch (const ChunkSource::Reset&) {
        }
    });
    otherSource.WaitUntilWaiting();
    LineReader asker(LineReader::DefaultLineLimit, &budget);
    ChunkSource askerSource({std::string(50000, 'a') + "\r\n"});
    std::string askersLine;
    EXPECT_TRUE(asker.ReadLine(askerSource, askersLine));
    otherSource.Wake();  // where nothing was given up, the wait fails as the peer's
    otherThread.join();
    EXPECT_TRUE(budgetsFailure);
}

// Two readers on one budget. One has handed out a long finished line with
// part of the next line behind it; its thread then either hands the line
// on (busy: it does not read meanwhile) or waits for the rest of the next
// line. The other grows past the budget, with 32 KiB of its line received.
// Only a waiting reader's longer unfinished line is given up, and the
// reader that asks goes on at once, before the other's buffer has gone; a
// busy reader's buffer goes only at its next read whatever it is told, so
// it keeps its line and the reader that asks gives its own up, at once.
struct TwoReadersCase {
    const char* name;
    bool otherWaits;             // else it is busy
    std::size_t otherUnfinished;  // bytes of the next line behind its long line
    bool otherGivesUp;           // else the reader that asks gives its own line up
};
void PrintTo(const TwoReadersCase& two, std::ostream* out) { *out << two.name; }

class LineBudgetTwoReadersTest : public ::testing::TestWithParam<TwoReadersCase> {};

TEST_P(LineBudgetTwoReadersTest, TheLongestWaitingLineGivesWayAtOnce) {
    const TwoReadersCase& param = GetParam();
    // Room for the other reader's buffer (128 KiB, and 64 KiB more while it
    // grew) and a few chunks beside it, not for 64 KiB beside it.
    // Given up, the other's buffer may stay beside the asker's.
    LineBudget budget(210000, 131072);
    std::atomic<bool> otherTold{false};
    LineReader other(LineReader::DefaultLineLimit, &budget, [&] { otherTold = true; });
    WaitingSource otherSource({std::string(90000, 'f') + "\r\n" + std::string(param.otherUnfinished, 'u')});
    std::string line;
    ASSERT_TRUE(other.ReadLine(otherSource, line));
    ASSERT_EQ(line.size(), 90000u);
    std::thread otherThread;
    bool otherThrew = false;
    if (param.otherWaits) {
        otherThread = std::thread([&] {
            std::string rest;
            try {
                (void)other.ReadLine(otherSource, rest);
            } catch (const ELineTooLong&) {
                otherThrew = true;
            }
        });
        otherSource.WaitUntilWaiting();
    }

    LineReader asker(LineReader::DefaultLineLimit, &budget);
    ChunkSource askerSource({std::string(50000, 'a') + "\r\n"});
    if (param.otherGivesUp) {
        ASSERT_TRUE(asker.ReadLine(askerSource, line));
        EXPECT_EQ(line.size(), 50000u);
    } else {
        EXPECT_THROW(asker.ReadLine(askerSource, line), ELineTooLong);
    }
    EXPECT_EQ(otherTold, param.otherGivesUp);
    otherSource.Wake();
    if (param.otherWaits) {
        otherThread.join();
        EXPECT_EQ(otherThrew, param.otherGivesUp);
    } else {
        // Its line ends with the close.
        ASSERT_TRUE(other.ReadLine(otherSource, line));
        EXPECT_EQ(line, std::string(param.otherUnfinished, 'u'));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineBudgetTwoReadersTest,
    ::testing::Values(TwoReadersCase{"BusyWithAFinishedLine", false, 1, false},
                      TwoReadersCase{"BusyWithALongerUnfinishedLine", false, 40000, false},
                      TwoReadersCase{"WaitingWithAShorterUnfinishedLine", true, 20000, false},
                      TwoReadersCase{"WaitingWithALongerUnfinishedLine", true, 40000, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
