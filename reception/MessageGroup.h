// The messages of one receive, handed on as a group: the console's room
// first, then the protocol file taken once. Each line is made once, and the
// console and the file get the same bytes, queued for the console before
// the file is let go: in the file's order, and nothing holding the file
// waits for the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/ConsoleQueue.h"
#include "console/GroupSizes.h"

class LogFileGroup;
namespace platform {
struct LocalDateTime;
}

class MessageGroup {
public:
    // `room`: when the console's queue is full a connection waits (its
    // sender held back, nothing lost); datagrams cannot be held back, so
    // their console lines are skipped, and the file still gets every one.
    explicit MessageGroup(console::ConsoleRoom room) : room_(room) {}
    // A group given up when its connection failed still hands on what it has.
    ~MessageGroup();
    MessageGroup(const MessageGroup&) = delete;
    MessageGroup& operator=(const MessageGroup&) = delete;

    // `peerAddress` and `text` are not copied: they must stay valid until Write.
    void Add(std::string_view peerAddress, std::int32_t peerPort, std::string_view text);
    // Enough to be written before more is added: the memory stays bounded.
    bool Full() const { return bytes_ >= console::GroupBytes; }
    // Never throws for a line: the file and the console tell the operator
    // of their own failures.
    void Write();
    // Gives back what a burst made the buffers hold: an idle peer keeps
    // next to nothing.
    void ReleaseMemory();

private:
    struct Message {
        std::string_view peerAddress;
        std::int32_t peerPort;
        std::string_view text;
    };

    // Put the lines into the file and the console text, which Write then
    // hands on. The group's lines for one reading of the clock: without a
    // stamp and with the console's room for all, made in the console's text
    // and written by the file from there; else made by the file for the
    // moment that chose it, and copied to the console. Or, where the lines
    // have trace lines or the console room for only some, each line made
    // by the file for a moment of its own.
    void WriteMadeLines(console::ConsoleText& console, bool shown, LogFileGroup& file);
    void WritePlacedLines(console::ConsoleText& console, std::size_t granted, LogFileGroup& file);
    // Each message's line and CR LF, `endLine` called after each.
    template <class EndLine>
    void MakeLines(std::string& out, const platform::LocalDateTime* stamp, EndLine endLine);
    // The start of the message's line: peerHead_, made again for another peer.
    const std::string& PeerHead(const Message& message);

    const console::ConsoleRoom room_;
    std::vector<Message> messages_;
    std::size_t bytes_ = 0;  // what the messages' console lines take at most
    std::string traces_;     // the trace lines of the message being placed
    std::string peerHead_;   // the start of the lines of the message's peer
    std::string_view headAddress_;  // that peer, valid during Write
    std::int32_t headPort_ = -1;
};
