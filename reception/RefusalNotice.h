// What the operator hears of refused senders and connections: a flood of
// refusals must neither flood the console nor go unnoticed, so a line is
// told at most once an interval, counting the refusals in between; a timer
// tells it when no refusal comes to carry it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The refusals that one kind of line has not told yet, and its pace.
class RefusalCount {
public:
    using Clock = std::chrono::steady_clock;
    explicit RefusalCount(Clock::duration interval) : interval_(interval) {}
    struct Untold {
        std::size_t count;
        unsigned causes;
    };

    // From any thread: one more refusal, with the bits of its causes.
    void Count(unsigned causes) noexcept;
    // When a line is due at `now` (none told in the last interval): what it
    // tells, which counts as told then. None when it is too early or nothing
    // is untold. `withOne`: the line tells a refusal at `now` besides, due
    // with nothing untold, and counted when it is too early.
    std::optional<Untold> Take(Clock::time_point now, bool withOne);

private:
    const Clock::duration interval_;
    // Guards the fields below, for the accepting thread, the connections'
    // threads, the datagram handler and the timers.
    std::mutex lock_;
    std::size_t count_ = 0;
    unsigned causes_ = 0;
    std::optional<Clock::time_point> toldAt_;  // when the last line was told
};

// The senders that -allow keeps out, told with -i.
class RefusalNotice {
public:
    using Clock = RefusalCount::Clock;
    static constexpr std::chrono::seconds Interval{1};

    // The lines begin "  >>" routine ".Refused:".
    explicit RefusalNotice(std::string routine) : routine_(std::move(routine)) {}
    // The line to show for a sender refused at `now`, with the refusals
    // since the last line ("  >>Accept.Refused:10.0.0.9:5140, 3 weitere nicht
    // gemeldet"); empty within a second of the last line (this one counted).
    std::string Refused(std::string_view address, std::uint16_t port, Clock::time_point now);
    // For a timer: the refusals not shown, when a line is due
    // ("  >>Accept.Refused:3 weitere nicht gemeldet"); else empty.
    std::string LeftOut(Clock::time_point now);

private:
    const std::string routine_;
    RefusalCount untold_{Interval};
};

// The connections the TCP listener refused or gave up: one line soon after
// the first, then at most one a minute, with the number and the causes.
class RefusedConnections {
public:
    enum class Cause {
        Cap,           // MaxConnections were open
        NoThread,      // the system made no thread for it
        NoDescriptor,  // the process had no descriptor left to take it
        NoMemory,      // what serving it needs could not be allocated
        LineBudget,    // its unfinished line was given up to the peers' line budget
    };

    // `limit`: the open connections the line names.
    explicit RefusedConnections(std::size_t limit) : limit_(limit) {}
    // From any thread.
    void Count(Cause cause) noexcept { untold_.Count(Bit(cause)); }
    // From a timer: tells the operator the line due now, if any.
    void TellWhenDue();

    // The parenthesis names each cause that occurred; the cap and the
    // thread limit, which the line named first, together when nothing else
    // occurred, as they always were.
    std::string Line(std::size_t count, std::initializer_list<Cause> causes) const;
    // For tests, without a clock of its own: the line due at `now`.
    std::optional<std::string> DueLine(RefusalCount::Clock::time_point now);
    static constexpr std::chrono::seconds Interval{60};

private:
    static unsigned Bit(Cause cause) { return 1u << static_cast<unsigned>(cause); }
    std::string Line(std::size_t count, unsigned causes) const;

    const std::size_t limit_;
    RefusalCount untold_{Interval};
};
