/*
 * Checks how the number of bytes written before a failure is turned into the piece of text that
 * was cut. A piece is known only by its end: it starts at the end of the one before, or at 0. The
 * table uses plain offsets, while a separate test reads the ends from a struct through a member
 * pointer.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <span>
#include <vector>

#include "console/CutPiece.h"

namespace {

struct CutCase {
    const char* name;
    std::vector<std::size_t> ends;
    std::size_t textBytes;
    std::size_t written;
    std::size_t index, start, end;
};
void PrintTo(const CutCase& cut, std::ostream* out) { *out << cut.name; }

class CutPieceTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutPieceTest, FindsThePieceTheFailureCut) {
    const CutCase& param = GetParam();
    console::CutPiece cut = console::FindCutPiece(std::span<const std::size_t>(param.ends), param.written,
                                                    param.textBytes);
    EXPECT_EQ(cut.index, param.index);
    EXPECT_EQ(cut.start, param.start);
    EXPECT_EQ(cut.end, param.end);
}

// A written count equal to an end means that piece is complete, so 10 of {10, 25, 40} gives the
// next one, 10 to 25. Past the last end, index equals the number of ends and so names no element;
// that piece runs to textBytes.
INSTANTIATE_TEST_SUITE_P(Table, CutPieceTest,
                         ::testing::Values(CutCase{"NothingWritten", {10, 25, 40}, 40, 0, 0, 0, 10},
                                           CutCase{"InTheFirstPiece", {10, 25, 40}, 40, 5, 0, 0, 10},
                                           CutCase{"RightAfterAPiece", {10, 25, 40}, 40, 10, 1, 10, 25},
                                           CutCase{"InTheLastPiece", {10, 25, 40}, 40, 30, 2, 25, 40},
                                           CutCase{"TextWithoutPieces", {}, 20, 7, 0, 0, 20},
                                           CutCase{"BeyondTheLastPiece", {10}, 20, 15, 1, 10, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// The protocol file keeps each piece's end beside its line's number.
TEST(CutPieceTest, PiecesWithMoreThanTheirEnds) {
    struct Piece {
        std::size_t end;
        long line;
    };
    const std::vector<Piece> pieces{{10, 1}, {25, 2}, {40, 3}};
    console::CutPiece cut = console::FindCutPiece(std::span<const Piece>(pieces), 12, 40, &Piece::end);
    EXPECT_EQ(pieces[cut.index].line, 2);
    EXPECT_EQ(cut.start, 10u);
    EXPECT_EQ(cut.end, 25u);
}

}  // namespace
