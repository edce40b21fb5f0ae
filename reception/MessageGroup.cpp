#include "reception/MessageGroup.h"

#include <optional>

#include "platform/Exceptions.h"
#include "reception/Main.h"
#include "reception/MessageLine.h"

namespace {

// What a message line needs beyond its peer's address and its text: "<<",
// the port, the date and time, ">> |" and CR LF, with room to spare for
// long date formats. Room on the console is asked for by this measure
// before the line is made.
constexpr std::size_t LineHeadBytes = 96;

// A message's protocol file line, built by the protocol file under its lock
// with the moment that also chose the file; the console line takes the
// same moment.
class FileLine final : public LineMaker {
public:
    FileLine(std::string_view peerAddress, std::int32_t peerPort, std::string_view text)
        : peerAddress_(peerAddress), peerPort_(peerPort), text_(text) {}
    void AppendLine(std::string& out, const platform::LocalDateTime& moment) const override {
        moment_ = moment;
        placed_ = true;
        AppendMessageLine(out, peerAddress_, peerPort_, text_, ShowDateTime ? &moment : nullptr);
    }
    bool Placed() const { return placed_; }
    const platform::LocalDateTime& Moment() const { return moment_; }

private:
    std::string_view peerAddress_;
    std::int32_t peerPort_;
    std::string_view text_;
    mutable platform::LocalDateTime moment_;
    mutable bool placed_ = false;
};

}  // namespace

MessageGroup::~MessageGroup() {
    if (messages_.empty()) return;
    try {
        Write();
    } catch (...) {
        // No memory for the console's text: the file has the lines.
    }
}

void MessageGroup::Add(std::string_view peerAddress, std::int32_t peerPort, std::string_view text) {
    Message message{peerAddress, peerPort, text, {}, 0};
    bool stamped = false;
    if (LogToFile) {
        FileLine line(peerAddress, peerPort, text);
        try {
            // Once the stop has begun, a line goes nowhere, not to the
            // console alone.
            if (!file_.Add(line, &traces_)) return;
        } catch (const Exception&) {
            // The file has told the operator; the console still shows the line.
        }
        if (line.Placed()) {
            message.stamp = line.Moment();
            stamped = true;
        }
    }
    if (ShowDateTime && !stamped) message.stamp = platform::Now();
    message.tracesEnd = traces_.size();
    bytes_ += peerAddress.size() + text.size() + LineHeadBytes;
    messages_.push_back(message);
}

void MessageGroup::Write() {
    // The console's text is promised while the group still holds the
    // protocol file: a stop that takes the file next waits for it, so the
    // console shows every line the file holds. A group that never held the
    // file came after the stop began, and its lines go nowhere.
    std::optional<platform::ConsoleText> console;
    if (LogToFile) {
        file_.Write([&console] { console.emplace(); });
    } else {
        console.emplace();
    }
    if (console && console->Promised() && !platform::ConsoleDiscardsEverything()) {
        std::size_t granted = console->Reserve(bytes_ + traces_.size(), room_);
        std::string& out = console->Bytes();
        out.reserve(granted);
        std::size_t used = 0;
        std::size_t tracesStart = 0;
        for (std::size_t index = 0; index < messages_.size(); ++index) {
            const Message& message = messages_[index];
            std::size_t traces = message.tracesEnd - tracesStart;
            std::size_t needed = message.peerAddress.size() + message.text.size() + LineHeadBytes + traces;
            if (used + needed > granted) {
                // No room in the queue for the rest: whole lines are left out.
                console->Skip(messages_.size() - index);
                break;
            }
            used += needed;
            AppendMessageLine(out, message.peerAddress, message.peerPort, message.text,
                              ShowDateTime ? &message.stamp : nullptr);
            out += "\r\n";
            out.append(traces_, tracesStart, traces);
            tracesStart = message.tracesEnd;
            console->EndPiece();
        }
    }
    console.reset();  // queued
    messages_.clear();
    traces_.clear();
    bytes_ = 0;
    if (messages_.capacity() > platform::KeptGroupLines) std::vector<Message>().swap(messages_);
    if (traces_.capacity() > platform::KeptGroupTextBytes) std::string().swap(traces_);
}

void MessageGroup::ReleaseMemory() {
    std::vector<Message>().swap(messages_);
    std::string().swap(traces_);
}
