/*
 * Gathers refused connections from several threads into one count and a set of cause bits, and
 * words them as one line when it is due. Count tells nothing itself, so the lines depend on
 * repeated calls of TellWhenDue. DueLine takes count and causes and resets them under one lock, so
 * no refusal is lost or told twice between two lines.
 */
#include "reception/RefusedConnections.h"

#include <utility>

#include "program/OperatorNotice.h"

void RefusedConnections::Count(Cause cause) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    ++counted_;
    causes_ |= Bit(cause);
}

std::optional<std::string> RefusedConnections::DueLine(std::chrono::steady_clock::time_point now) {
    std::size_t count;
    unsigned causes;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A zero toldAt_ says nothing about the clock's present, so toldOnce_ lets the first line
        // out without a wait.
        if (counted_ == 0 || (toldOnce_ && now - toldAt_ < Interval)) return std::nullopt;
        count = counted_;
        causes = causes_;
        counted_ = 0;
        causes_ = 0;
        toldAt_ = now;
        toldOnce_ = true;
    }
    // Worded after the lock is released: counting threads do not wait for the string's
    // allocations.
    return Line(count, causes);
}

void RefusedConnections::TellWhenDue() {
    if (std::optional<std::string> line = DueLine(std::chrono::steady_clock::now())) TellOperator(*line);
}

std::string RefusedConnections::Line(std::size_t count, std::initializer_list<Cause> causes) const {
    unsigned bits = 0;
    for (Cause cause : causes) bits |= Bit(cause);
    return Line(count, bits);
}

std::string RefusedConnections::Line(std::size_t count, unsigned causes) const {
    // Operators and their filters know the line of the cap and the thread
    // limit; it stays as it was while nothing else occurs.
    const unsigned first = Bit(Cause::Cap) | Bit(Cause::NoThread);
    // NoThread alone is 2 and becomes 3, naming both; Handshake alone is 32 and stays so, naming
    // just the handshake.
    if ((causes & ~first) == 0) causes |= first;
    const std::pair<Cause, std::string> named[] = {
        {Cause::Cap, "schon " + std::to_string(limit_) + " offen"},
        {Cause::NoThread, "kein Thread verfügbar"},
        {Cause::NoDescriptor, "keine Deskriptoren frei"},
        {Cause::NoMemory, "kein Speicher frei"},
        {Cause::LineBudget, "Speicher für Zeilen erschöpft"},
        {Cause::Handshake, "TLS-Handshake gescheitert"},
    };
    std::string why;
    for (const auto& [cause, text] : named) {
        if ((causes & Bit(cause)) == 0) continue;
        if (!why.empty()) why += " oder ";
        why += text;
    }
    return "  >>TCP-Verbindungen abgewiesen: " + std::to_string(count) + " seit der letzten Meldung (" + why + ")";
}
