// The sizes that bound a group of lines and what its buffers keep between
// groups, in one place for every unit that gathers, writes or queues
// lines: the listeners' groups, the protocol file's groups, the console's
// queue and the connections' readers. Every connection has a group and a
// reader of its own, so what is kept is multiplied by the connections;
// what a burst or a long line made grow beyond it is given back.
#pragma once

#include <cstddef>

namespace console {

// A group hands its lines on once they hold this much: its memory stays
// bounded whatever the senders send, and one write of a full group costs
// little per line.
inline constexpr std::size_t GroupBytes = 1 << 20;

// What a buffer of a group's text keeps between groups (the protocol
// file's bytes, the trace lines, a console text kept for the next writer):
// a group of steady traffic fits, so it never grows again.
inline constexpr std::size_t KeptGroupTextBytes = 128 * 1024;

// What a list with an entry per line keeps between groups (a group's
// messages, the protocol file's line ends): the lines of steady traffic's
// group, of a hundred bytes or less, fit.
inline constexpr std::size_t KeptGroupLines = 4096;

// The console texts kept for the next writers, so that steady traffic
// neither allocates nor frees a buffer per group: one for each of a few
// writers at a time.
inline constexpr std::size_t KeptConsoleTexts = 8;

// What a connection's receive buffer keeps once a longer line is done: two
// receive chunks, so that a line of usual length split between two
// receives still fits without a move.
inline constexpr std::size_t KeptReceiveBytes = 16 * 1024;

}  // namespace console
