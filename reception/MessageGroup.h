// The messages of one receive, handed on as a group: their console room is
// had first, then the protocol file is taken once; each message line is
// made once, for the moment it is placed in the file, and the console gets
// the same bytes, with -i each line followed by its trace lines. The console
// text is queued before the file is let go, so the console shows the file's
// lines in the file's order, and nothing that holds the file waits for the
// console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/ConsoleQueue.h"
#include "console/GroupSizes.h"

class MessageGroup {
public:
    // `room`: what the group does when the console's queue is full. A
    // connection waits (its sender is held back meanwhile, and nothing is
    // lost); datagrams cannot be held back, so their console lines are
    // skipped instead, while the file still gets every one.
    explicit MessageGroup(console::ConsoleRoom room) : room_(room) {}
    // A group given up in the middle (its connection failed) still hands on
    // what it gathered.
    ~MessageGroup();
    MessageGroup(const MessageGroup&) = delete;
    MessageGroup& operator=(const MessageGroup&) = delete;

    // Takes one message. `peerAddress` and `text` are not copied: they must
    // stay valid until Write (the receive buffer they show is not reused
    // before).
    void Add(std::string_view peerAddress, std::int32_t peerPort, std::string_view text);

    // True when the group has gathered enough to be written before more is
    // added: its memory stays bounded whatever the senders send.
    bool Full() const { return bytes_ >= console::GroupBytes; }

    // Hands the group on: the file's lines to the operating system, the
    // console lines to the console's writer. Never throws for a line: the
    // file and the console tell the operator of their own failures.
    void Write();

    // Gives back what a burst made the group's buffers hold: for a
    // connection that goes idle, so that an idle peer keeps next to nothing.
    void ReleaseMemory();

private:
    struct Message {
        std::string_view peerAddress;
        std::int32_t peerPort;
        std::string_view text;
    };

    const console::ConsoleRoom room_;
    std::vector<Message> messages_;
    std::size_t bytes_ = 0;  // what the messages' console lines take at most
    std::string traces_;     // the trace lines of the message being placed
};
