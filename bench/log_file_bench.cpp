// Lines per second through FWriteLogFile, each line a group of its own: the
// file's place looked at (its directories and its name) and the date text
// compared, then one write handed to the operating system.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "logfile/LogFile.h"
#include "program/CommandLine.h"
#include "program/DateTimeText.h"

namespace {

void WriteLines(benchmark::State& state, const std::string& baseName) {
    namespace fs = std::filesystem;
    fs::path directory = fs::temp_directory_path() / "qdsyslog-log-file-bench";
    fs::remove_all(directory);
    fs::create_directories(directory);
    SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
    SetCommandLine("/opt/q/qdsyslog32", {"-f", baseName});
    ResetLogFileForTesting();
    LogBaseName = (directory / baseName).string();
    FOpenLogFile(FCheckLogName(LogBaseName));

    const std::string line = "<<127.0.0.1:51234>> |" + std::string(state.range(0), 'x');
    for (auto _ : state) FWriteLogFile(line);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size() + 2));

    FCloseLogFile(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ResetLogFileForTesting();
    fs::remove_all(directory);
}

void FixedName(benchmark::State& state) { WriteLines(state, "bench.log"); }
void DatedName(benchmark::State& state) { WriteLines(state, "sys*"); }

BENCHMARK(FixedName)->Arg(100)->Arg(1000);
BENCHMARK(DatedName)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
