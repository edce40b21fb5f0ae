// TLS load for a syslog receiver on 127.0.0.1, octet-counted as RFC 5425
// senders send, every connection ended in order (close_notify both ways):
// a sender that closed with bytes unread by the peer would get the
// connection reset, and the receiver would lose what was in flight.
//
//   tls_load lines --port P --lines L --size S [--connections C]
//   tls_load connect --port P --count N [--threads T]
//
// "lines" sends L load texts (LoadText.h, for sequence_check) over C
// connections at once, a thread each; "connect" makes N connections one
// after the other on each of T threads, each with one line (connection
// number: the thread's, sequence: the thread's count), so sequence_check
// --connections T proves that each arrived. The result is one line of
// key=value pairs; cpu_seconds (every thread of the tool) beside seconds
// and threads tells whether the sender was the limit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/tools/LoadText.h"
#include "tests/support/TlsClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::testing::TlsClientConnection;
using platform::testing::TlsClientError;

double CpuSecondsSince(std::clock_t since) { return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC; }

[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr,
                 "tls_load: %s\n"
                 "usage: tls_load lines --port P --lines L --size S [--connections C]\n"
                 "       tls_load connect --port P --count N [--threads T]\n",
                 problem);
    std::exit(2);
}

struct Options {
    std::string mode;
    std::uint16_t port = 0;
    std::uint64_t lines = 0;
    std::size_t size = 100;
    std::uint32_t connections = 1;
    std::uint64_t count = 0;
    std::uint32_t threads = 1;
};

Options Parse(int argc, char** argv) {
    if (argc < 2) Usage("no mode");
    Options options;
    options.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
        if (name == "--port") options.port = static_cast<std::uint16_t>(value);
        else if (name == "--lines") options.lines = value;
        else if (name == "--size") options.size = value;
        else if (name == "--connections") options.connections = static_cast<std::uint32_t>(value);
        else if (name == "--count") options.count = value;
        else if (name == "--threads") options.threads = static_cast<std::uint32_t>(value);
        else Usage(("unknown option " + name).c_str());
    }
    if (options.port == 0) Usage("no port");
    if (options.connections == 0 || options.connections > loadtext::kMaxConnections) Usage("bad connection count");
    if (options.size < loadtext::kPrefixSize) Usage("size below the load text's prefix");
    if (options.threads == 0 || options.threads > loadtext::kMaxConnections) Usage("bad thread count");
    return options;
}

// "LEN SP TEXT" appended to `out`, rendered in place.
void AppendFramed(std::string& out, const std::string& count, const loadtext::TextTemplate& text,
                  std::uint32_t connection, std::uint64_t sequence) {
    out += count;
    const std::size_t at = out.size();
    out.resize(at + text.size());
    text.Render(out.data() + at, connection, sequence);
}

int Lines(const Options& options) {
    std::atomic<std::uint64_t> failures{0}, unclean{0};
    const loadtext::TextTemplate text(options.size);
    const std::string count = std::to_string(text.size()) + " ";
    // One record's worth per send: the sender's cost per line stays far
    // below the receiver's, which decrypts and writes every line.
    const std::size_t batchBytes = 16 * 1024 - count.size() - options.size;
    const std::clock_t cpuAtStart = std::clock();
    const auto started = Clock::now();
    std::vector<std::thread> senders;
    for (std::uint32_t c = 0; c < options.connections; ++c) {
        senders.emplace_back([&, c] {
            try {
                TlsClientConnection connection = TlsClientConnection::Connect(options.port);
                const std::uint64_t mine = loadtext::MessagesForConnection(options.lines, options.connections, c);
                std::string batch;
                batch.reserve(16 * 1024);
                for (std::uint64_t sequence = 0; sequence < mine; ++sequence) {
                    AppendFramed(batch, count, text, c, sequence);
                    if (batch.size() > batchBytes) {
                        connection.SendAll(batch);
                        batch.clear();
                    }
                }
                if (!batch.empty()) connection.SendAll(batch);
                if (!connection.Close()) ++unclean;
            } catch (const TlsClientError& error) {
                std::fprintf(stderr, "tls_load: connection %u: %s\n", c, error.what());
                ++failures;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("mode=lines sent=%llu connections=%u threads=%u seconds=%.3f cpu_seconds=%.3f failures=%llu "
                "unclean=%llu\n",
                static_cast<unsigned long long>(options.lines), options.connections, options.connections, seconds,
                CpuSecondsSince(cpuAtStart), static_cast<unsigned long long>(failures.load()),
                static_cast<unsigned long long>(unclean.load()));
    return failures == 0 && unclean == 0 ? 0 : 1;
}

int Connect(const Options& options) {
    std::atomic<std::uint64_t> made{0}, failures{0};
    const loadtext::TextTemplate text(options.size);
    const std::string count = std::to_string(text.size()) + " ";
    const std::clock_t cpuAtStart = std::clock();
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < options.threads; ++t) {
        threads.emplace_back([&, t] {
            const std::uint64_t mine = loadtext::MessagesForConnection(options.count, options.threads, t);
            for (std::uint64_t i = 0; i < mine; ++i) {
                try {
                    TlsClientConnection connection = TlsClientConnection::Connect(options.port);
                    std::string line;
                    AppendFramed(line, count, text, t, i);
                    connection.SendAll(line);
                    if (connection.Close()) ++made; else ++failures;
                } catch (const TlsClientError& error) {
                    if (failures++ < 3) std::fprintf(stderr, "tls_load: %s\n", error.what());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("mode=connect connections=%llu threads=%u seconds=%.3f per_second=%.0f cpu_seconds=%.3f "
                "failures=%llu\n",
                static_cast<unsigned long long>(made.load()), options.threads, seconds, made.load() / seconds,
                CpuSecondsSince(cpuAtStart), static_cast<unsigned long long>(failures.load()));
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = Parse(argc, argv);
    if (options.mode == "lines") return Lines(options);
    if (options.mode == "connect") return Connect(options);
    Usage("mode must be lines or connect");
}
