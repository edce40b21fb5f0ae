#include "reception/RefusedConnections.h"

#include "program/OperatorNotice.h"

void RefusedConnections::Count() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    ++counted_;
}

std::optional<std::string> RefusedConnections::DueLine(std::chrono::steady_clock::time_point now) {
    std::size_t count;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (counted_ == 0 || (toldOnce_ && now - toldAt_ < Interval)) return std::nullopt;
        count = counted_;
        counted_ = 0;
        toldAt_ = now;
        toldOnce_ = true;
    }
    return Line(count);
}

void RefusedConnections::TellWhenDue() {
    if (std::optional<std::string> line = DueLine(std::chrono::steady_clock::now())) TellOperator(*line);
}

std::string RefusedConnections::Line(std::size_t count) const {
    return "  >>TCP-Verbindungen abgewiesen: " + std::to_string(count) + " seit der letzten Meldung (schon " +
           std::to_string(limit_) + " offen oder kein Thread verfügbar)";
}
