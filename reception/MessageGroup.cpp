#include "reception/MessageGroup.h"

#include "logfile/LogFile.h"
#include "platform/Exceptions.h"
#include "program/ProgramState.h"
#include "reception/Main.h"
#include "reception/MessageLine.h"

namespace {

// A line's bytes beyond its peer's address and text ("<<", the port, the
// date and time, ">> |", CR LF), with room for long date formats: the
// console's room is asked for before the line is made.
constexpr std::size_t LineHeadBytes = 96;
// With -i and -f, a line's trace line names the file: its text and this.
constexpr std::size_t TraceHeadBytes = 64;

std::size_t ConsoleBytesOf(std::string_view peerAddress, std::string_view text) {
    std::size_t bytes = peerAddress.size() + text.size() + LineHeadBytes;
    if (ShowSysInfo && LogToFile) bytes += TraceHeadBytes + LogBaseName.size();
    return bytes;
}

// Made by the protocol file under its lock, with the moment that chose the
// file, and copied to the console where it has room.
class FileLine final : public LineMaker {
public:
    FileLine(std::string_view peerHead, std::string_view text, std::string* console)
        : peerHead_(peerHead), text_(text), console_(console) {}
    void AppendLine(std::string& out, const platform::LocalDateTime& moment) const override {
        std::size_t from = out.size();
        AppendMessageLine(out, peerHead_, text_, ShowDateTime ? &moment : nullptr);
        placed_ = true;
        if (console_ == nullptr) return;
        console_->append(out, from, std::string::npos);
        console_->append("\r\n");
    }
    bool Placed() const { return placed_; }

private:
    std::string_view peerHead_;
    std::string_view text_;
    std::string* console_;  // null: no room on the console
    mutable bool placed_ = false;
};

// A line the file did not take (it told the operator why): the console
// still shows it, with a reading of its own.
void AppendConsoleLine(std::string& out, std::string_view peerHead, std::string_view text) {
    platform::LocalDateTime moment;
    if (ShowDateTime) moment = Now();
    AppendMessageLine(out, peerHead, text, ShowDateTime ? &moment : nullptr);
    out += "\r\n";
}

template <class Make>
class FunctionLines final : public LinesMaker {
public:
    explicit FunctionLines(const Make& make) : make_(make) {}
    void AppendLines(std::string& out, std::vector<std::size_t>& lineEnds,
                     const platform::LocalDateTime& moment) const override {
        make_(out, lineEnds, moment);
    }

private:
    const Make& make_;
};

}  // namespace

MessageGroup::~MessageGroup() {
    try {
        Write();
    } catch (...) {
        // No memory for the lines: nothing more can be done for them.
    }
}

void MessageGroup::Add(std::string_view peerAddress, std::int32_t peerPort, std::string_view text) {
    messages_.push_back(Message{peerAddress, peerPort, text});
    bytes_ += ConsoleBytesOf(peerAddress, text);
}

void MessageGroup::Write() {
    if (messages_.empty()) return;
    {
        // The room first: nothing that holds the file waits for it.
        console::ConsoleText console;
        const std::size_t granted = console.Reserve(bytes_, room_);
        headPort_ = -1;
        LogFileGroup file;
        // Without trace lines a group's lines are made in one go, for one
        // reading of the clock, which chooses their file and stamps them:
        // they came in one receive. Without a stamp their bytes do not depend
        // on it, and where the console takes them whole they are made before
        // the file is taken, and the file writes them from the console's text.
        if (LogToFile && !ShowSysInfo && (granted >= bytes_ || granted == 0)) {
            WriteMadeLines(console, granted > 0, file);
        } else {
            WritePlacedLines(console, granted, file);
        }
        // Queued while the file is still held: in the file's order, and before
        // a stop that takes the file next.
        file.Write([&console] { console.Submit(); });
        console.Submit();  // what never held the file
    }
    messages_.clear();
    bytes_ = 0;
    if (messages_.capacity() > console::KeptGroupLines) ReleaseMemory();
    if (traces_.capacity() > console::KeptGroupTextBytes) std::string().swap(traces_);
}

const std::string& MessageGroup::PeerHead(const Message& message) {
    // A connection's lines share its address text: the same bytes, no comparison.
    if (message.peerPort != headPort_ || message.peerAddress.size() != headAddress_.size() ||
        (message.peerAddress.data() != headAddress_.data() && message.peerAddress != headAddress_)) {
        headAddress_ = message.peerAddress;
        headPort_ = message.peerPort;
        peerHead_.clear();
        AppendPeerHead(peerHead_, headAddress_, headPort_);
    }
    return peerHead_;
}

template <class EndLine>
void MessageGroup::MakeLines(std::string& out, const platform::LocalDateTime* stamp, EndLine endLine) {
    for (const Message& message : messages_) {
        AppendMessageLine(out, PeerHead(message), message.text, stamp);
        out += "\r\n";
        endLine();
    }
}

void MessageGroup::WriteMadeLines(console::ConsoleText& console, bool shown, LogFileGroup& file) {
    bool placed = true;
    try {
        if (shown && !ShowDateTime) {
            MakeLines(console.Bytes(), nullptr, [&console] { console.EndPiece(); });
            placed = file.AddMade(console.Bytes(), console.PieceEnds());
        } else {
            // Stamped for the moment that chose the file, or for no console
            // to take them: made in the file's own text, one group at a time,
            // so lines no console takes hold no memory of their own.
            const auto make = [&](std::string& out, std::vector<std::size_t>& lineEnds,
                                  const platform::LocalDateTime& moment) {
                std::size_t start = out.size();
                MakeLines(out, ShowDateTime ? &moment : nullptr, [&] {
                    lineEnds.push_back(out.size());
                    if (!shown) return;
                    console.Bytes().append(out, start, out.size() - start);
                    console.EndPiece();
                    start = out.size();
                });
            };
            placed = file.AddMade(FunctionLines<decltype(make)>(make));
        }
    } catch (const Exception&) {
        // The file has told the operator; the console still shows the lines,
        // with a reading of their own where the file made none.
        if (shown && console.PieceEnds().empty()) {
            for (const Message& message : messages_) {
                AppendConsoleLine(console.Bytes(), PeerHead(message), message.text);
                console.EndPiece();
            }
        }
    }
    // Once the stop has begun the lines go nowhere, not even to the console.
    if (!placed) {
        console.DropPiecesFrom(0);
    } else if (!shown) {
        console.Skip(messages_.size());
    }
}

void MessageGroup::WritePlacedLines(console::ConsoleText& console, std::size_t granted, LogFileGroup& file) {
    const bool toFile = LogToFile;
    std::size_t used = 0;
    for (const Message& message : messages_) {
        used += ConsoleBytesOf(message.peerAddress, message.text);
        bool shown = used <= granted;
        FileLine line(PeerHead(message), message.text, shown ? &console.Bytes() : nullptr);
        traces_.clear();
        try {
            // Once the stop has begun a line goes nowhere, not even to the console.
            if (toFile && !file.Add(line, &traces_)) break;
        } catch (const Exception&) {
            // The file has told the operator; the console still shows the line.
        }
        if (!shown) {
            console.Skip(1);
            continue;
        }
        if (!line.Placed()) AppendConsoleLine(console.Bytes(), peerHead_, message.text);
        console.Bytes() += traces_;
        console.EndPiece();
    }
}

void MessageGroup::ReleaseMemory() {
    std::vector<Message>().swap(messages_);
    std::string().swap(traces_);
}
