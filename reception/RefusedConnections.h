// What the operator hears of connections the TCP listener refused or gave
// up: one line soon after the first, then at most one a minute, each with
// the number since the line before and what made them fail.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

class RefusedConnections {
public:
    // Why a connection was reset instead of served.
    enum class Cause {
        Cap,           // MaxConnections were open
        NoThread,      // the system made no thread for it
        NoDescriptor,  // the process had no descriptor left to take it
        NoMemory,      // what serving it needs could not be allocated
        LineBudget,    // its unfinished line was given up to the peers' line budget
        Handshake,     // its TLS handshake failed, was refused or took too long
    };

    // `limit` is the number of open connections the line names.
    explicit RefusedConnections(std::size_t limit) : limit_(limit) {}
    RefusedConnections(const RefusedConnections&) = delete;
    RefusedConnections& operator=(const RefusedConnections&) = delete;

    // From any thread: one more connection refused for `cause`.
    void Count(Cause cause) noexcept;

    // From a timer: tells the operator of those counted since the last line
    // when there are any and the last line is a minute old (or there was
    // none yet).
    void TellWhenDue();

    // The line for `count` connections refused for `causes`, as the
    // operator reads it. The parenthesis names each cause that occurred;
    // the cap and the thread limit, the causes the line named first, are
    // named together when nothing else occurred, as they always were.
    std::string Line(std::size_t count, std::initializer_list<Cause> causes) const;

    // Without a clock of its own, for tests: the line due at `now`, which
    // then counts as told.
    std::optional<std::string> DueLine(std::chrono::steady_clock::time_point now);

    static constexpr std::chrono::seconds Interval{60};

private:
    static unsigned Bit(Cause cause) { return 1u << static_cast<unsigned>(cause); }
    std::string Line(std::size_t count, unsigned causes) const;

    const std::size_t limit_;
    // Guards counted_, causes_, toldAt_ and toldOnce_: the accepting thread
    // and the connections' threads count, the timer takes the count.
    std::mutex lock_;
    std::size_t counted_ = 0;
    unsigned causes_ = 0;  // a Bit of each cause counted since the last line
    std::chrono::steady_clock::time_point toldAt_{};
    bool toldOnce_ = false;
};
