// The sizes that bound a group of lines and what buffers keep between
// groups, for every unit that gathers, writes or queues lines. Every
// connection has a group and a reader of its own, so what is kept is
// multiplied by the connections; growth beyond it is given back.
#pragma once

#include <cstddef>

namespace console {

// A group hands its lines on once they hold this much: its memory stays
// bounded whatever the senders send, and one write of a full group costs
// little per line.
inline constexpr std::size_t GroupBytes = 1 << 20;

// For a buffer of a group's text: a group of steady traffic fits (the
// lines of a stream's largest receive), so it never grows again.
inline constexpr std::size_t KeptGroupTextBytes = 256 * 1024;

// For a list with an entry per line: a steady traffic group's lines of a
// hundred bytes or less fit.
inline constexpr std::size_t KeptGroupLines = 4096;

// Console texts kept for the next writers, so that steady traffic neither
// allocates nor frees a buffer per group.
inline constexpr std::size_t KeptConsoleTexts = 8;

// A connection's receive buffer: two receive chunks, so that a usual line
// split between two receives fits without a move.
inline constexpr std::size_t KeptReceiveBytes = 16 * 1024;

// What a connection's receive buffer grows to while its receives keep
// filling it: a fast stream comes in fewer, larger receives, each one group,
// so that a group's look at the file, its writes and its hand-over to the
// console cost less per line. Taken only from what the lines' budget has to
// spare, and given back when the peer falls quiet.
inline constexpr std::size_t StreamReceiveBytes = 64 * 1024;

}  // namespace console
