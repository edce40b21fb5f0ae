// What a line's clock reading and its date and time texts cost, beside the
// C library doing the same in the same run: the clock alone
// (timespec_get), the clock turned into local time (localtime_r), and the
// two texts (strftime_l of %x and %X with the environment's LC_TIME); the
// texts of one moment again, and of a new second each time.
// Run with LC_TIME set, e.g. LC_TIME=de_DE.UTF-8 build/bench/clock_bench.
#include <benchmark/benchmark.h>

#include <clocale>
#include <ctime>
#include <string>

#include "program/DateTimeText.h"

namespace {

void ClockReading(benchmark::State& state) {
    std::timespec now;
    for (auto _ : state) {
        std::timespec_get(&now, TIME_UTC);
        benchmark::DoNotOptimize(now);
    }
}

void ClockReadingAsLocalTime(benchmark::State& state) {
    std::tm parts;
    for (auto _ : state) {
        std::time_t seconds = std::time(nullptr);
        ::localtime_r(&seconds, &parts);
        benchmark::DoNotOptimize(parts);
    }
}

void CurrentMoment(benchmark::State& state) {
    for (auto _ : state) {
        platform::LocalDateTime moment = Now();
        benchmark::DoNotOptimize(moment);
    }
}

void StrftimeDateAndTime(benchmark::State& state) {
    locale_t regional = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    std::time_t seconds = std::time(nullptr);
    std::tm parts;
    ::localtime_r(&seconds, &parts);
    char date[64];
    char time[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(::strftime_l(date, sizeof date, "%x", &parts, regional));
        benchmark::DoNotOptimize(::strftime_l(time, sizeof time, "%X", &parts, regional));
    }
    ::freelocale(regional);
}

void DateAndTimeText(benchmark::State& state) {
    LoadRegionalSettings();
    const platform::LocalDateTime moment = Now();
    std::string line;
    line.reserve(64);
    for (auto _ : state) {
        line.clear();
        AppendDateText(line, moment);
        line += ' ';
        AppendTimeText(line, moment);
        benchmark::DoNotOptimize(line.data());
    }
}

// Each line a second later than the one before: no text of the line before
// serves again.
void DateAndTimeTextEverySecond(benchmark::State& state) {
    LoadRegionalSettings();
    platform::LocalDateTime moment = Now();
    std::string line;
    line.reserve(64);
    for (auto _ : state) {
        moment.second = (moment.second + 1) % 60;
        line.clear();
        AppendDateText(line, moment);
        line += ' ';
        AppendTimeText(line, moment);
        benchmark::DoNotOptimize(line.data());
    }
}

BENCHMARK(ClockReading)->ThreadRange(1, 2);
BENCHMARK(ClockReadingAsLocalTime)->ThreadRange(1, 2);
BENCHMARK(CurrentMoment)->ThreadRange(1, 2);
BENCHMARK(StrftimeDateAndTime);
BENCHMARK(DateAndTimeText);
BENCHMARK(DateAndTimeTextEverySecond);

}  // namespace

BENCHMARK_MAIN();
