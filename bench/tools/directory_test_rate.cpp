// How many directory tests this machine makes per second: the test the
// receiver makes on the protocol file's directory once per group of lines
// it writes. No group with -f can be written faster than one such test, so
// this rate is the ceiling for groups per second with a protocol file (for
// lines per second where each line comes alone).
//
//   directory_test_rate --path DIR [--seconds S]
//
// DIR must be an existing directory; use one as deep as the protocol file's,
// since the test walks the whole path. Prints one line of key=value pairs:
//   directory_tests path=DIR seconds=S tests=N rate=R
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Files.h"

namespace {

[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr,
                 "directory_test_rate: %s\n"
                 "usage: directory_test_rate --path DIR [--seconds S]\n",
                 problem);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    double seconds = 1.0;
    for (int i = 1; i < argc; ++i) {
        bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--path") == 0 && hasValue) {
            path = argv[++i];
        } else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
            seconds = std::atof(argv[++i]);
        } else {
            Usage("unknown or incomplete option");
        }
    }
    if (path.empty()) Usage("--path is required");
    if (seconds <= 0 || seconds > 60) Usage("--seconds must be above 0 and at most 60");
    if (!platform::DirectoryExists(path)) Usage("--path does not name an existing directory");

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto deadline =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The clock is read once per round, so its own cost stays out of the rate.
    constexpr long TestsPerRound = 4096;
    long long tests = 0;
    long long failed = 0;
    auto now = started;
    while (now < deadline) {
        for (long i = 0; i < TestsPerRound; ++i) {
            if (!platform::DirectoryExists(path)) ++failed;
        }
        tests += TestsPerRound;
        now = Clock::now();
    }
    if (failed > 0) {
        std::fprintf(stderr, "directory_test_rate: %lld of %lld tests did not find %s\n", failed, tests,
                     path.c_str());
        return 1;
    }
    double elapsed = std::chrono::duration<double>(now - started).count();
    std::printf("directory_tests path=%s seconds=%.3f tests=%lld rate=%.0f\n", path.c_str(), elapsed, tests,
                static_cast<double>(tests) / elapsed);
    return 0;
}
