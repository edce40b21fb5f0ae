// What the operator hears of connections the TCP listener refused: one line
// soon after the first, then at most one a minute, each with the number
// refused since the line before.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

class RefusedConnections {
public:
    // `limit` is the number of open connections the line names.
    explicit RefusedConnections(std::size_t limit) : limit_(limit) {}
    RefusedConnections(const RefusedConnections&) = delete;
    RefusedConnections& operator=(const RefusedConnections&) = delete;

    // From the accepting thread: one more connection refused.
    void Count() noexcept;

    // From a timer: tells the operator of those counted since the last line
    // when there are any and the last line is a minute old (or there was
    // none yet).
    void TellWhenDue();

    // The line for `count` refused connections, as the operator reads it.
    std::string Line(std::size_t count) const;

    // Without a clock of its own, for tests: the line due at `now`, which
    // then counts as told.
    std::optional<std::string> DueLine(std::chrono::steady_clock::time_point now);

    static constexpr std::chrono::seconds Interval{60};

private:
    const std::size_t limit_;
    // Guards counted_, toldAt_ and toldOnce_: the accepting thread counts,
    // the timer takes the count.
    std::mutex lock_;
    std::size_t counted_ = 0;
    std::chrono::steady_clock::time_point toldAt_{};
    bool toldOnce_ = false;
};
