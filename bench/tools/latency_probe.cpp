// How long a datagram takes to become a console line. Reads the receiver's
// standard output from its own standard input, finds the port in the start
// message, sends datagrams that carry their send time, and reports the
// percentiles of the delay until each line is read back.
//
//   qdsyslog32 -p 0 -f DIR/x.log | latency_probe [--rate 5000] [--count 20000]
//   minimal_receiver udp | latency_probe ...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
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

}  // namespace

int main(int argc, char** argv) {
    long rate = 5000;
    long count = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0) rate = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--count") == 0) count = std::atol(argv[i + 1]);
    }

    std::string line;
    int port = -1;
    // The receiver's start message, or the minimal receiver's (which writes
    // its lines to standard output when given no file).
    constexpr std::string_view kStartMessage = "SysLogServer an Port ";
    constexpr std::string_view kMinimalStart = "minimal_receiver udp port=";
    while (port < 0 && std::getline(std::cin, line)) {
        if (auto at = line.find(kStartMessage); at != std::string::npos)
            port = std::atoi(line.c_str() + at + kStartMessage.size());
        else if (line.rfind(kMinimalStart, 0) == 0)
            port = std::atoi(line.c_str() + kMinimalStart.size());
    }
    if (port <= 0) {
        std::fprintf(stderr, "latency_probe: no start message on standard input\n");
        return 2;
    }

    std::vector<long long> delays;
    delays.reserve(static_cast<std::size_t>(count));
    std::thread reader([&delays, count] {
        std::string received;
        while (static_cast<long>(delays.size()) < count && std::getline(std::cin, received)) {
            auto at = received.find(">> |lat ");
            if (at == std::string::npos) continue;
            long long sent = std::atoll(received.c_str() + at + 8);
            delays.push_back(NowNanoseconds() - sent);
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
