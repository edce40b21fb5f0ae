#include "reception/MessageGroup.h"

#include <chrono>
#include <optional>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "reception/Main.h"
#include "reception/MessageLine.h"

namespace {

// A group is written once its console text reaches this size.
constexpr std::size_t GroupBytes = 1 << 20;

// How long a group holding the protocol file waits for a busy console.
constexpr std::chrono::milliseconds ConsolePatience{100};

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
    if (failures_ == Failures::EndTheGroup) consoleEnds_.push_back(console_.size());
    return true;
}

bool MessageGroup::Full() const { return console_.size() >= GroupBytes; }

void MessageGroup::Write() {
    // The console is taken before the protocol file is let go: a stop that
    // closes the file right after this group cannot end the process before
    // the group's console lines are out, so the console shows every line
    // the file holds. A console that another writer holds for longer (a
    // stalled terminal or pipe) must not keep the file, and with it the
    // stop's trailer, from everyone: then the file is let go first.
    std::optional<platform::ConsoleReservation> console;
    LogFileGroup::Outcome written = file_.Write([&console] {
        console.emplace(ConsolePatience);
        if (!console->Held()) console.reset();
    });
    if (!console) console.emplace();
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
    consoleEnds_.clear();
    stoppedBy_ = nullptr;
    try {
        console->Write(std::string_view(console_.data(), consoleEnd));
    } catch (...) {
        console_.clear();
        throw;
    }
    console_.clear();
    // A group that once held long lines gives the memory back.
    if (console_.capacity() > GroupBytes * 2) std::string().swap(console_);
    if (failure) std::rethrow_exception(failure);
}
