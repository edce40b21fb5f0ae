// A text made of whole pieces (a line with its trace lines) that a failed
// write cut part way: the piece the failure cut is taken back out whole,
// so that the next write does not run on from half a line, and the pieces
// before it stay. The console and the protocol file find it alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>

namespace console {

struct CutPiece {
    // The cut piece among the pieces; their count when the bytes written
    // reach beyond the last piece's end (the text's bytes after it).
    std::size_t index;
    // Where it starts: the bytes written from here on are taken back.
    std::size_t start;
    // Where it ends: the pieces after it may still be written from here
    // (the text's end where no piece was cut).
    std::size_t end;
};

// `pieces`: in the order of the text, each ending where `endOf` says (its
// offset in the text, one past its last byte), ascending; `written`: the
// bytes of the text that went out before the failure, fewer than
// `textBytes`.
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
