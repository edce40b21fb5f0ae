#include "reception/MessageGroup.h"

#include <chrono>
#include <optional>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "reception/Main.h"
#include "reception/MessageLine.h"
#include "program/ConsoleFailure.h"

namespace {

// A group is written once its console text reaches this size.
constexpr std::size_t GroupBytes = 1 << 20;

// What a group keeps of its buffers between groups: a whole receive of
// datagrams (64 of 1000 bytes with their line heads) or a connection's read
// fits, so steady traffic never grows them again, while what one long line
// made them grow to is given back (every connection has a group of its own).
constexpr std::size_t KeptBytes = 128 * 1024;

// How long a group that holds the protocol file waits for the console
// before it lets the file go first: a console that takes nothing (a paused
// terminal, a stalled pipe) must not keep the stop from the file's trailer.
constexpr std::chrono::milliseconds ConsoleWaitHoldingTheFile{100};

// A message's protocol file line, built by the protocol file under its lock
// with the moment that also chose the file.
class FileLine final : public LineMaker {
public:
    FileLine(std::string_view peerAddress, std::int32_t peerPort, std::string_view text)
        : peerAddress_(peerAddress), peerPort_(peerPort), text_(text) {}
    void AppendLine(std::string& out, const platform::LocalDateTime& moment) const override {
        AppendMessageLine(out, peerAddress_, peerPort_, text_, ShowDateTime ? &moment : nullptr);
    }

private:
    std::string_view peerAddress_;
    std::int32_t peerPort_;
    std::string_view text_;
};

}  // namespace

MessageGroup::MessageGroup(Failures failures)
    : failures_(failures), file_(failures == Failures::EndTheMessage) {}

bool MessageGroup::Add(std::string_view peerAddress, std::int32_t peerPort, std::string_view text) {
    if (stoppedBy_) return false;
    platform::LocalDateTime stamp;
    if (!platform::ConsoleDiscardsEverything()) {
        if (ShowDateTime) stamp = platform::Now();
        AppendMessageLine(console_, peerAddress, peerPort, text, ShowDateTime ? &stamp : nullptr);
        console_ += "\r\n";
    }
    if (LogToFile) {
        try {
            file_.Add(FileLine(peerAddress, peerPort, text), console_);
        } catch (...) {
            if (failures_ == Failures::EndTheGroup) {
                stoppedBy_ = std::current_exception();
                stoppedAt_ = console_.size();
                return false;
            }
            // A datagram whose line cannot go to the file ends there, quietly.
        }
    }
    consoleEnds_.push_back(console_.size());
    return true;
}

bool MessageGroup::Full() const { return console_.size() >= GroupBytes; }

void MessageGroup::Write() {
    // The console is taken before the protocol file is let go: a stop that
    // closes the file right after this group cannot end the process before
    // the group's console lines are out, so the console shows every line
    // the file holds. A console that does not come soon is awaited without
    // the file, which the stop may be waiting for.
    std::optional<platform::ConsoleReservation> console;
    LogFileGroup::Outcome written =
        file_.Write([&console] { console.emplace(ConsoleWaitHoldingTheFile); });
    if (!console || !console->Held()) console.emplace();
    std::size_t consoleEnd = console_.size();
    std::exception_ptr failure = stoppedBy_;
    if (failures_ == Failures::EndTheGroup) {
        if (written.failedLine != LogFileGroup::NoFailure && written.failedLine < consoleEnds_.size()) {
            // An earlier line's write failed: the connection ended with that
            // message, and nothing after it was shown.
            consoleEnd = consoleEnds_[written.failedLine];
            if (!failure) failure = std::make_exception_ptr(EInOutError(written.failureCode));
        } else if (failure) {
            consoleEnd = stoppedAt_;
        }
    }
    stoppedBy_ = nullptr;
    try {
        console->Write(std::string_view(console_.data(), consoleEnd), consoleEnds_);
    } catch (const EInOutError& error) {
        // The file has the lines; a console that fails (a closed pipe, a
        // full disk under standard output) ends neither the connection nor
        // the group, and the operator hears of it once.
        ReportConsoleFailure(error);
    }
    console.reset();
    console_.clear();
    consoleEnds_.clear();
    // A group that once held long lines gives the memory back.
    if (console_.capacity() > KeptBytes) std::string().swap(console_);
    if (consoleEnds_.capacity() > KeptBytes / sizeof(std::size_t)) std::vector<std::size_t>().swap(consoleEnds_);
    if (failure) std::rethrow_exception(failure);
}
