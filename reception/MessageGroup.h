// The messages of one receive, written as a group: their console lines go
// out in one write and their protocol file lines in another, byte for byte
// and in the order that handling them one at a time gives (each with its
// own stamps, each file line with its own name test, with -i each message
// line followed by its trace lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "logfile/LogFile.h"

class MessageGroup {
public:
    // A group of datagrams goes on past a message whose protocol file line
    // fails, as each datagram is handled on its own; a group of one
    // connection's lines stops there, as the connection ends with it.
    enum class Failures { EndTheMessage, EndTheGroup };

    explicit MessageGroup(Failures failures);
    MessageGroup(const MessageGroup&) = delete;
    MessageGroup& operator=(const MessageGroup&) = delete;

    // Takes one message: its console line now, with LogToFile its protocol
    // file line (the protocol file's lock is held from the group's first
    // file line until Write). The text is copied at once. False when the
    // group has stopped at a failure (EndTheGroup): add nothing more, Write.
    bool Add(std::string_view peerAddress, std::int32_t peerPort, std::string_view text);

    // True when the group has gathered enough to be written before more is
    // added: its memory stays bounded whatever the senders send.
    bool Full() const;

    // Hands the group to the operating system: the protocol file's lines
    // first, so that a console that fails cannot keep them from the file,
    // then the console's bytes. A failed console write is reported once
    // (ReportConsoleFailure) and ends nothing. Throws, with EndTheGroup, the
    // file failure the group stopped at, once both are written.
    void Write();

private:
    const Failures failures_;
    std::string console_;
    // Where the console text stands after each message: a group that stops
    // at a failed file line shows no console line after that message, and a
    // console write cut part way is taken back to a whole message.
    std::vector<std::size_t> consoleEnds_;
    LogFileGroup file_;
    std::exception_ptr stoppedBy_;
    std::size_t stoppedAt_ = 0;  // console text shown when the group stopped
};
