// How long a datagram takes to become a console line. Reads the receiver's
// standard output from its own standard input, finds the port in the start
// message, sends datagrams that carry their send time, and reports the
// percentiles of the delay until each line is read back.
//
//   qdsyslog32 -p 0 -f DIR/x.log | latency_probe [--rate 5000] [--count 20000] [--busy-reader]
//   minimal_receiver udp | latency_probe ...
//
// A line counts as read when the read that brings it returns. --busy-reader
// spins on the pipe instead of sleeping in the read, so the figure leaves
// out the probe's own wake-up (tens of microseconds on a virtual machine
// whose idle processors halt) and shows when the line reached the pipe.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/ClientSockets.h"

namespace {

using Clock = std::chrono::steady_clock;

long long NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Standard input read in large pieces, the lines of each piece taken with
// one reading of the clock: the receiver writes a group's lines at once.
class Input {
public:
    explicit Input(bool busy) : busy_(busy) {
        if (busy_) ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    }
    // The next line without its line end; false at the end of the input.
    bool NextLine(std::string_view& line, long long& readAt) {
        for (;;) {
            auto end = text_.find('\n', start_);
            if (end != std::string::npos) {
                line = std::string_view(text_).substr(start_, end - start_);
                start_ = end + 1;
                readAt = readAt_;
                return true;
            }
            text_.erase(0, start_);
            start_ = 0;
            char chunk[65536];
            ssize_t got;
            do {
                got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            } while (got < 0 && (errno == EINTR || errno == EAGAIN));
            if (got <= 0) return false;
            readAt_ = NowNanoseconds();
            text_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    const bool busy_;  // spins on a non-blocking read instead of sleeping in it
    std::string text_;
    std::size_t start_ = 0;
    long long readAt_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    long rate = 5000;
    long count = 20000;
    bool busyReader = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy-reader") == 0) busyReader = true;
        if (i + 1 < argc && std::strcmp(argv[i], "--rate") == 0) rate = std::atol(argv[++i]);
        if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) count = std::atol(argv[++i]);
    }

    Input input(busyReader);
    std::string_view line;
    long long readAt;
    int port = -1;
    // The receiver's start message, or the minimal receiver's (which writes
    // its lines to standard output when given no file).
    constexpr std::string_view kStartMessage = "SysLogServer an Port ";
    constexpr std::string_view kMinimalStart = "minimal_receiver udp port=";
    while (port < 0 && input.NextLine(line, readAt)) {
        if (auto at = line.find(kStartMessage); at != std::string::npos)
            port = std::atoi(std::string(line.substr(at + kStartMessage.size())).c_str());
        else if (line.rfind(kMinimalStart, 0) == 0)
            port = std::atoi(std::string(line.substr(kMinimalStart.size())).c_str());
    }
    if (port <= 0) {
        std::fprintf(stderr, "latency_probe: no start message on standard input\n");
        return 2;
    }

    std::vector<long long> delays;
    delays.reserve(static_cast<std::size_t>(count));
    std::thread reader([&delays, &input, count] {
        std::string_view received;
        long long at;
        while (static_cast<long>(delays.size()) < count && input.NextLine(received, at)) {
            auto found = received.find(">> |lat ");
            if (found == std::string::npos) continue;
            long long sent = std::atoll(std::string(received.substr(found + 8, 24)).c_str());
            delays.push_back(at - sent);
        }
    });

    platform::testing::UdpSender sender(static_cast<std::uint16_t>(port));
    auto interval = std::chrono::nanoseconds(1000000000LL / std::max(1L, rate));
    auto due = Clock::now();
    for (long i = 0; i < count; ++i) {
        std::this_thread::sleep_until(due);
        due += interval;
        sender.Send("lat " + std::to_string(NowNanoseconds()) + " " + std::string(60, 'x'));
    }
    reader.join();

    std::sort(delays.begin(), delays.end());
    auto percentile = [&delays](double p) {
        if (delays.empty()) return 0.0;
        std::size_t index = static_cast<std::size_t>(p * static_cast<double>(delays.size() - 1));
        return static_cast<double>(delays[index]) / 1000.0;
    };
    std::printf("latency rate=%ld lines=%zu/%ld p50=%.0fus p99=%.0fus p99.9=%.0fus max=%.0fus\n", rate,
                delays.size(), count, percentile(0.5), percentile(0.99), percentile(0.999), percentile(1.0));
    return static_cast<long>(delays.size()) == count ? 0 : 1;
}
