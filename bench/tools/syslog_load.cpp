// Load generator for a syslog receiver on 127.0.0.1.
//
//   syslog_load udp --port P --count N --size S [--rate R] [--window US]
//                   [--senders N]
//   syslog_load tcp --port P --lines L --size S [--connections C] [--batch B]
//                   [--threads T] [--reconnect PROB] [--reset] [--seed N]
//                   [--rate R]
//
// Every message carries "ld cCCCC sSSSSSSSS " padded with 'x' to S bytes
// (see LoadText.h), so that sequence_check can tell what was lost. The
// result is printed as one line of key=value pairs for scripts to pick up.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/tools/LoadText.h"
#include "tests/support/ClientSockets.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::testing::ClientSocketError;
using platform::testing::TcpConnection;
using platform::testing::UdpSender;

[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr,
                 "syslog_load: %s\n"
                 "usage: syslog_load udp --port P --count N --size S [--rate R] [--window US]\n"
                 "                   [--senders N]\n"
                 "       syslog_load tcp --port P --lines L --size S [--connections C]\n"
                 "                   [--batch B] [--threads T] [--reconnect PROB] [--reset]\n"
                 "                   [--seed N] [--rate R]\n"
                 "  --rate R       messages per second, 0 = as fast as possible (default 0);\n"
                 "                 over TCP the lines of all connections together\n"
                 "  --window US    datagrams due within US microseconds leave together\n"
                 "                 (default 100; 0 = each at its own time, spinning a core)\n"
                 "  --senders N    UDP: N threads, each from a socket of its own and with a\n"
                 "                 stream number of its own, sharing count and rate (default 1)\n"
                 "  --connections  TCP connections open at once, 1..%u (default 1)\n"
                 "  --batch B      lines per send call (default: as many as fit in 16 KiB)\n"
                 "  --threads T    sending threads (default: min(C, cores))\n"
                 "  --reconnect P  chance after each line to drop the connection and connect\n"
                 "                 anew (default 0); --reset drops with RST instead of FIN\n",
                 problem, loadtext::kMaxConnections);
    std::exit(2);
}

struct Options {
    std::string mode;
    std::uint16_t port = 0;
    std::uint64_t count = 0;  // datagrams (udp) or lines (tcp)
    std::size_t size = 0;
    double rate = 0;
    double windowMicros = 100;
    std::uint32_t connections = 1;
    std::uint32_t senders = 1;
    std::size_t batch = 0;
    unsigned threads = 0;
    double reconnect = 0;
    bool reset = false;
    std::uint64_t seed = 1;
};

template <typename Number>
Number ParseNumber(std::string_view name, std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        Usage(("bad value for " + std::string(name) + ": " + std::string(text)).c_str());
    return value;
}

Options ParseOptions(int argc, char** argv) {
    if (argc < 2) Usage("no mode given");
    Options options;
    options.mode = argv[1];
    if (options.mode != "udp" && options.mode != "tcp") Usage("mode must be udp or tcp");
    for (int i = 2; i < argc; ++i) {
        std::string_view name = argv[i];
        if (name == "--reset") {
            options.reset = true;
            continue;
        }
        if (i + 1 >= argc) Usage(("missing value for " + std::string(name)).c_str());
        std::string_view value = argv[++i];
        if (name == "--port") options.port = ParseNumber<std::uint16_t>(name, value);
        else if (name == "--count" || name == "--lines") options.count = ParseNumber<std::uint64_t>(name, value);
        else if (name == "--size") options.size = ParseNumber<std::size_t>(name, value);
        else if (name == "--rate") options.rate = ParseNumber<double>(name, value);
        else if (name == "--window") options.windowMicros = ParseNumber<double>(name, value);
        else if (name == "--connections") options.connections = ParseNumber<std::uint32_t>(name, value);
        else if (name == "--senders") options.senders = ParseNumber<std::uint32_t>(name, value);
        else if (name == "--batch") options.batch = ParseNumber<std::size_t>(name, value);
        else if (name == "--threads") options.threads = ParseNumber<unsigned>(name, value);
        else if (name == "--reconnect") options.reconnect = ParseNumber<double>(name, value);
        else if (name == "--seed") options.seed = ParseNumber<std::uint64_t>(name, value);
        else Usage(("unknown option " + std::string(name)).c_str());
    }
    if (options.port == 0) Usage("--port is required");
    if (options.count == 0) Usage("--count/--lines must be at least 1");
    if (options.size < loadtext::kPrefixSize)
        Usage(("--size must be at least " + std::to_string(loadtext::kPrefixSize)).c_str());
    if (options.connections < 1 || options.connections > loadtext::kMaxConnections)
        Usage("--connections out of range");
    if (options.senders < 1 || options.senders > 64) Usage("--senders out of range (1..64)");
    // Over UDP each sender is one stream, numbered as a connection would be.
    if (options.mode == "udp") options.connections = options.senders;
    if (options.count / options.connections >= loadtext::kMaxPerConnection)
        Usage("too many messages per connection for the sequence field");
    if (options.rate < 0 || options.windowMicros < 0 || options.reconnect < 0 || options.reconnect > 1)
        Usage("--rate or --reconnect out of range");
    return options;
}

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// CPU time of the whole process (every sending thread): set beside the
// wall time and the number of threads, it tells whether the sender was the
// limit of a run.
double CpuSecondsSince(std::clock_t since) {
    return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC;
}

// Waits until `due`. A sleep overshoots by tens of microseconds; where that
// matters (`precise`), the last stretch spins, yielding so that a receiver
// sharing the core still gets it.
void WaitUntil(Clock::time_point due, bool precise) {
    using namespace std::chrono_literals;
    for (;;) {
        auto left = due - Clock::now();
        if (left <= 0s) return;
        if (!precise) std::this_thread::sleep_for(left);
        else if (left > 80us) std::this_thread::sleep_for(left - 60us);
        else std::this_thread::yield();
    }
}

// What one UDP sender achieved.
struct UdpStreamResult {
    Clock::duration maxLag{};
    std::string error;
};

// Sends `count` datagrams of stream `stream` at `rate` per second (0: as
// fast as possible) from a socket of its own.
void SendUdpStream(const Options& options, std::uint32_t stream, std::uint64_t count, double rate,
                   Clock::time_point start, UdpStreamResult& result) try {
    // Datagrams that are due together go out in one system call; a burst is
    // capped so that a late sender catches up in small steps.
    constexpr std::uint64_t kMaxBurst = 32;
    loadtext::TextTemplate text(options.size);
    std::string burst(kMaxBurst * options.size, '\0');
    UdpSender sender(options.port);

    // Datagram i is due at start + i / rate, counted from the start, so a
    // late one is followed by a catch-up rather than a lasting drift. The
    // sender waits until a window's worth is due and sends that at once:
    // waiting for each datagram alone would keep a core spinning, and on a
    // small machine that core is taken from the receiver under test.
    const double nanosPerMessage = rate > 0 ? 1e9 / rate : 0;
    auto dueTime = [&](std::uint64_t i) {
        return start + std::chrono::nanoseconds(
                           static_cast<std::int64_t>(static_cast<double>(i) * nanosPerMessage));
    };
    const std::uint64_t window =
        nanosPerMessage > 0
            ? std::max<std::uint64_t>(1, static_cast<std::uint64_t>(options.windowMicros * 1000.0 / nanosPerMessage))
            : 1;
    std::uint64_t sent = 0;
    while (sent < count) {
        std::uint64_t burstCount = std::min(kMaxBurst, count - sent);
        if (nanosPerMessage > 0) {
            auto now = Clock::now();
            auto firstDue = dueTime(sent);
            auto windowDue = dueTime(std::min(sent + window, count) - 1);
            if (now < firstDue) {
                WaitUntil(windowDue, options.windowMicros == 0);
                now = Clock::now();
            }
            result.maxLag = std::max(result.maxLag, now - firstDue);
            auto elapsed = std::chrono::duration<double, std::nano>(now - start).count();
            auto due = static_cast<std::uint64_t>(elapsed / nanosPerMessage) + 1;
            burstCount = std::min(burstCount, std::max<std::uint64_t>(due, sent + 1) - sent);
        }
        for (std::uint64_t i = 0; i < burstCount; ++i)
            text.Render(burst.data() + i * options.size, stream, sent + i);
        sender.SendEach(std::string_view(burst.data(), burstCount * options.size), options.size);
        sent += burstCount;
    }
} catch (const std::exception& failure) {
    result.error = failure.what();
}

int RunUdp(const Options& options) {
    const std::clock_t cpuAtStart = std::clock();
    std::vector<UdpStreamResult> results(options.senders);
    std::vector<std::thread> senders;
    const Clock::time_point start = Clock::now();
    for (std::uint32_t s = 0; s < options.senders; ++s) {
        senders.emplace_back(SendUdpStream, std::cref(options), s,
                             loadtext::MessagesForConnection(options.count, options.senders, s),
                             options.rate / options.senders, start, std::ref(results[s]));
    }
    for (auto& sender : senders) sender.join();
    const double elapsed = Seconds(Clock::now() - start);
    Clock::duration maxLag{};
    for (const auto& result : results) {
        if (!result.error.empty()) {
            std::fprintf(stderr, "syslog_load: %s\n", result.error.c_str());
            return 1;
        }
        maxLag = std::max(maxLag, result.maxLag);
    }
    std::printf("udp datagrams=%llu size=%zu senders=%u target=%.0f seconds=%.6f rate=%.0f max_lag_us=%.0f "
                "cpu_seconds=%.3f\n",
                static_cast<unsigned long long>(options.count), options.size, options.senders, options.rate,
                elapsed, static_cast<double>(options.count) / elapsed,
                std::chrono::duration<double, std::micro>(maxLag).count(), CpuSecondsSince(cpuAtStart));
    return 0;
}

// One client stream: its connection number stays, its TCP connection may
// be replaced when it is dropped.
struct Stream {
    std::uint32_t id = 0;
    std::uint64_t next = 0;
    std::uint64_t end = 0;
    TcpConnection connection;
    std::mt19937_64 random;
};

struct TcpRun {
    explicit TcpRun(const Options& runOptions) : options(runOptions) {}
    const Options& options;
    std::atomic<std::uint64_t> reconnects{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::string error;

    void Fail(const std::string& what) {
        std::lock_guard lock(errorLock);
        if (!failed.exchange(true)) error = what;
    }
};

// Sends the lines of `streams` round robin, one batch per stream in turn, so
// that all of a thread's connections carry traffic at the same time. With a
// rate, this thread's share of it: its line i is due at start + i / rate,
// and a batch waits until its first line is due.
void SendStreams(TcpRun& run, std::vector<Stream*> streams, double rate, Clock::time_point start) {
    const Options& options = run.options;
    const std::size_t lineSize = options.size + 2;
    const std::size_t batch =
        options.batch > 0 ? options.batch : std::max<std::size_t>(1, 16384 / lineSize);
    loadtext::TextTemplate text(options.size);
    std::string buffer(batch * lineSize, '\0');
    std::bernoulli_distribution drop(options.reconnect);
    std::uint64_t reconnects = 0;
    std::uint64_t sent = 0;
    const double nanosPerLine = rate > 0 ? 1e9 / rate : 0;

    try {
        while (!streams.empty() && !run.failed.load(std::memory_order_relaxed)) {
            for (std::size_t s = 0; s < streams.size();) {
                Stream& stream = *streams[s];
                if (nanosPerLine > 0) {
                    WaitUntil(start + std::chrono::nanoseconds(
                                          static_cast<std::int64_t>(static_cast<double>(sent) * nanosPerLine)),
                              false);
                }
                std::size_t lines = 0;
                bool dropAfter = false;
                while (lines < batch && stream.next < stream.end) {
                    char* line = buffer.data() + lines * lineSize;
                    text.Render(line, stream.id, stream.next++);
                    line[options.size] = '\r';
                    line[options.size + 1] = '\n';
                    ++lines;
                    if (options.reconnect > 0 && stream.next < stream.end && drop(stream.random)) {
                        dropAfter = true;
                        break;
                    }
                }
                stream.connection.SendAll(std::string_view(buffer.data(), lines * lineSize));
                sent += lines;
                if (dropAfter) {
                    if (options.reset) stream.connection.CloseWithReset();
                    else stream.connection.Close();
                    stream.connection = TcpConnection::Connect(options.port);
                    ++reconnects;
                }
                if (stream.next == stream.end) {
                    stream.connection.Close();
                    streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(s));
                } else {
                    ++s;
                }
            }
        }
    } catch (const std::exception& failure) {
        run.Fail(failure.what());
    }
    run.reconnects += reconnects;
}

int RunTcp(const Options& options) {
    const std::clock_t cpuAtStart = std::clock();
    std::vector<Stream> streams(options.connections);
    for (std::uint32_t c = 0; c < options.connections; ++c) {
        streams[c].id = c;
        streams[c].end = loadtext::MessagesForConnection(options.count, options.connections, c);
        streams[c].random.seed(options.seed * 1000003 + c);
    }
    // All connections stand before the clock starts: connecting is not part
    // of the throughput, and the receiver must cope with all of them at once.
    for (Stream& stream : streams) stream.connection = TcpConnection::Connect(options.port);

    unsigned threads = options.threads;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, options.connections);

    TcpRun run(options);
    std::vector<std::vector<Stream*>> shares(threads);
    for (std::uint32_t c = 0; c < options.connections; ++c) shares[c % threads].push_back(&streams[c]);

    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (auto& share : shares) {
        workers.emplace_back(SendStreams, std::ref(run), std::move(share), options.rate / threads, start);
    }
    for (auto& worker : workers) worker.join();
    const double elapsed = Seconds(Clock::now() - start);

    if (run.failed) {
        std::fprintf(stderr, "syslog_load: %s\n", run.error.c_str());
        return 1;
    }
    std::printf("tcp connections=%u lines=%llu size=%zu threads=%u reconnects=%llu seconds=%.6f rate=%.0f "
                "cpu_seconds=%.3f\n",
                options.connections, static_cast<unsigned long long>(options.count), options.size, threads,
                static_cast<unsigned long long>(run.reconnects.load()), elapsed,
                static_cast<double>(options.count) / elapsed, CpuSecondsSince(cpuAtStart));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    try {
        return options.mode == "udp" ? RunUdp(options) : RunTcp(options);
    } catch (const ClientSocketError& failure) {
        std::fprintf(stderr, "syslog_load: %s\n", failure.what());
        return 1;
    }
}
