// What the operator hears (with -i) of senders that -allow keeps out: a
// flood of them must neither flood the console nor go unnoticed, so at
// most one line a second names a sender, and the refusals in between are
// counted into the next line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class RefusalNotice {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Interval{1};

    // `routine` names the refusing routine in the lines: "  >>" routine
    // ".Refused:" and what follows.
    explicit RefusalNotice(std::string routine) : routine_(std::move(routine)) {}

    // The sender `address` (as a message line shows it) and `port` has been
    // refused at `now`. Gives the line to show now: the sender, and behind
    // it how many refusals since the last line were not shown ("  >>Accept.
    // Refused:10.0.0.9:5140, 3 weitere nicht gemeldet"); empty when a line
    // was given less than a second ago (this one is counted then).
    std::string Refused(std::string_view address, std::uint16_t port, Clock::time_point now);

    // For a timer: the count of refusals not shown, once a second has
    // passed since the last line ("  >>Accept.Refused:3 weitere nicht
    // gemeldet"); empty when there are none or it is too early.
    std::string LeftOut(Clock::time_point now);

private:
    std::string Tail() const;

    const std::string routine_;
    // Guards the fields below: refusals come from the accepting thread, the
    // datagram handler and the timer.
    std::mutex lock_;
    bool shown_ = false;  // a line has been given, at lastLine_
    Clock::time_point lastLine_{};
    std::size_t notShown_ = 0;
};
