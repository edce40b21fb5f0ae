// The messages of one receive, written as a group: their protocol file
// lines first, in one write, then their console lines as one text for the
// console's writer, byte for byte and in the order that handling them one
// at a time gives (each with its own stamp, the same on the console and in
// the file; each file line with its own name test; with -i each message
// line followed by its trace lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logfile/LogFile.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/KeptSizes.h"

class MessageGroup {
public:
    // `room`: what the group does when the console's queue is full. A
    // connection waits (its sender is held back meanwhile, and nothing is
    // lost); datagrams cannot be held back, so their console lines are
    // skipped instead, while the file still gets every one.
    explicit MessageGroup(platform::ConsoleRoom room) : room_(room) {}
    // A group given up in the middle (its connection failed) still shows
    // on the console what it gave the file.
    ~MessageGroup();
    MessageGroup(const MessageGroup&) = delete;
    MessageGroup& operator=(const MessageGroup&) = delete;

    // Takes one message; with LogToFile its protocol file line is placed
    // now (the protocol file's lock is held from the group's first line
    // until Write). A line the file cannot take still goes to the console.
    // `peerAddress` and `text` are not copied: they must stay valid until
    // Write (the receive buffer they show is not reused before).
    void Add(std::string_view peerAddress, std::int32_t peerPort, std::string_view text);

    // True when the group has gathered enough to be written before more is
    // added: its memory stays bounded whatever the senders send.
    bool Full() const { return bytes_ + traces_.size() >= platform::GroupBytes; }

    // Hands the group on: the file's lines to the operating system, then
    // the console lines to the console's writer. Never throws for a line:
    // the file and the console tell the operator of their own failures.
    void Write();

    // Gives back what a burst made the group's buffers hold: for a
    // connection that goes idle, so that an idle peer keeps next to nothing.
    void ReleaseMemory();

private:
    struct Message {
        std::string_view peerAddress;
        std::int32_t peerPort;
        std::string_view text;
        platform::LocalDateTime stamp;
        std::size_t tracesEnd;  // where its trace lines end in traces_
    };

    const platform::ConsoleRoom room_;
    std::vector<Message> messages_;
    std::size_t bytes_ = 0;  // the messages' texts and trace lines
    std::string traces_;     // the trace lines of all messages, with their CR LF
    LogFileGroup file_;
};
