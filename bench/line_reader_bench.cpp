// Lines per second through a connection's line reader: a stream of equal
// lines handed over as a socket hands it, as much as the reader has room
// for, and each line taken without a copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "reception/LineReader.h"

namespace {

constexpr std::size_t StreamBytes = 4 << 20;

class StreamSource : public ByteSource {
public:
    explicit StreamSource(const std::string& stream) : stream_(stream) {}
    std::size_t Receive(char* buffer, std::size_t capacity) override {
        std::size_t size = std::min(capacity, stream_.size() - position_);
        std::memcpy(buffer, stream_.data() + position_, size);
        position_ += size;
        return size;
    }

private:
    const std::string& stream_;
    std::size_t position_ = 0;
};

// Lines of `textBytes` printable bytes, each ended as `framing` ends it.
std::string Stream(std::size_t textBytes, Framing framing) {
    std::string line(textBytes, 'x');
    for (std::size_t i = 0; i < textBytes; ++i) line[i] = static_cast<char>('a' + i % 26);
    line += framing == Framing::CrLf ? std::string("\r\n") : std::string(1, framing == Framing::Nul ? '\0' : '\n');
    std::string stream;
    while (stream.size() + line.size() <= StreamBytes) stream += line;
    return stream;
}

void ReadLines(benchmark::State& state, Framing framing) {
    const std::string stream = Stream(static_cast<std::size_t>(state.range(0)), framing);
    std::int64_t lines = 0;
    for (auto _ : state) {
        StreamSource source(stream);
        LineReader reader(LineReader::DefaultLineLimit, nullptr, {}, framing);
        std::string_view line;
        while (reader.ReadLine(source, line)) {
            benchmark::DoNotOptimize(line.data());
            ++lines;
        }
    }
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

void CrLf(benchmark::State& state) { ReadLines(state, Framing::CrLf); }
void Lf(benchmark::State& state) { ReadLines(state, Framing::Lf); }
void Nul(benchmark::State& state) { ReadLines(state, Framing::Nul); }
void Auto(benchmark::State& state) { ReadLines(state, Framing::Auto); }

BENCHMARK(CrLf)->Arg(16)->Arg(100)->Arg(1000);
BENCHMARK(Lf)->Arg(100);
BENCHMARK(Nul)->Arg(100);
BENCHMARK(Auto)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
