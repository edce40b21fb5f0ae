/*
 * Collects refusals under a lock and words them for the operator at a limited pace. RefusalCount
 * decides in Take whether a line is due and then hands over count and causes, setting both to
 * zero; the two classes on top of it only turn the result into text. Refused lets a new refusal
 * carry the line, while LeftOut and TellWhenDue rely on repeated calls to bring out what was
 * counted since.
 */
#include "reception/RefusalNotice.h"

#include <utility>

#include "program/OperatorNotice.h"

void RefusalCount::Count(unsigned causes) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
    causes_ |= causes;
}

std::optional<RefusalCount::Untold> RefusalCount::Take(Clock::time_point now, bool withOne) {
    std::lock_guard<std::mutex> guard(lock_);
    // With an interval of 60 s and a line told at 0 s, a call at 59 s is too early and one at 60 s
    // is due. Before the first line toldAt_ is empty and nothing is held back.
    if (toldAt_ && now - *toldAt_ < interval_) {
        if (withOne) ++count_;
        return std::nullopt;
    }
    if (count_ == 0 && !withOne) return std::nullopt;
    // Moved only when a line is told: refusals counted in between do not push the next one back.
    toldAt_ = now;
    return Untold{std::exchange(count_, 0), std::exchange(causes_, 0)};
}

namespace {

std::string NotShown(std::size_t count) { return std::to_string(count) + " weitere nicht gemeldet"; }

}  // namespace

std::string RefusalNotice::Refused(std::string_view address, std::uint16_t port, Clock::time_point now) {
    std::optional<RefusalCount::Untold> untold = untold_.Take(now, true);
    if (!untold) return std::string();
    std::string line = "  >>" + routine_ + ".Refused:" + std::string(address) + ":" + std::to_string(port);
    return untold->count > 0 ? line + ", " + NotShown(untold->count) : line;
}

std::string RefusalNotice::LeftOut(Clock::time_point now) {
    std::optional<RefusalCount::Untold> untold = untold_.Take(now, false);
    return untold ? "  >>" + routine_ + ".Refused:" + NotShown(untold->count) : std::string();
}

std::optional<std::string> RefusedConnections::DueLine(RefusalCount::Clock::time_point now) {
    std::optional<RefusalCount::Untold> untold = untold_.Take(now, false);
    if (!untold) return std::nullopt;
    return Line(untold->count, untold->causes);
}

void RefusedConnections::TellWhenDue() {
    if (std::optional<std::string> line = DueLine(RefusalCount::Clock::now())) TellOperator(*line);
}

std::string RefusedConnections::Line(std::size_t count, std::initializer_list<Cause> causes) const {
    unsigned bits = 0;
    for (Cause cause : causes) bits |= Bit(cause);
    return Line(count, bits);
}

std::string RefusedConnections::Line(std::size_t count, unsigned causes) const {
    // Operators and their filters know the line of the cap and the thread limit.
    const unsigned first = Bit(Cause::Cap) | Bit(Cause::NoThread);
    // Bit values decide: Cap alone is 1 and becomes 3, naming both; Cap with NoDescriptor is 5 and
    // stays 5, so the thread limit is not named.
    if ((causes & ~first) == 0) causes |= first;
    const std::pair<Cause, std::string> named[] = {
        {Cause::Cap, "schon " + std::to_string(limit_) + " offen"},
        {Cause::NoThread, "kein Thread verfügbar"},
        {Cause::NoDescriptor, "keine Deskriptoren frei"},
        {Cause::NoMemory, "kein Speicher frei"},
        {Cause::LineBudget, "Speicher für Zeilen erschöpft"},
    };
    std::string why;
    for (const auto& [cause, text] : named) {
        if ((causes & Bit(cause)) == 0) continue;
        if (!why.empty()) why += " oder ";
        why += text;
    }
    return "  >>TCP-Verbindungen abgewiesen: " + std::to_string(count) + " seit der letzten Meldung (" + why + ")";
}
