// Where a failed write cut a text of whole pieces (a line with its trace
// lines): the cut piece is taken back out whole, so that the next write
// does not run on from half a line. For the console and the protocol file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>

namespace console {

struct CutPiece {
    std::size_t index;  // the pieces' count when the cut is past the last piece
    std::size_t start;  // the bytes written from here on are taken back
    std::size_t end;    // the pieces after it may still be written from here
};

// `pieces` ascending, each ending where `endOf` says (one past its last
// byte); `written`: fewer than `textBytes`.
template <class Piece, class EndOf = std::identity>
CutPiece FindCutPiece(std::span<const Piece> pieces, std::size_t written, std::size_t textBytes,
                      EndOf endOf = {}) {
    auto cut = std::ranges::upper_bound(pieces, written, std::ranges::less{}, endOf);
    std::size_t index = static_cast<std::size_t>(cut - pieces.begin());
    std::size_t start = index == 0 ? 0 : std::invoke(endOf, pieces[index - 1]);
    std::size_t end = index == pieces.size() ? textBytes : std::invoke(endOf, *cut);
    return {index, start, end};
}

}  // namespace console
