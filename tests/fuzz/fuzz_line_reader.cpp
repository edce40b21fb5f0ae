// The TCP line reader fed in chunks the fuzzer chooses, against a plain
// split of the whole stream at CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/ChunkedSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChunkedSource source(data, size);
    const std::string& stream = source.Stream();

    // A line beyond the limit is dropped alone; the stream goes on after it.
    constexpr std::size_t kLimit = 4096;  // small, so that the limit is reached too
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t found; (found = stream.find("\r\n", start)) != std::string::npos; start = found + 2) {
        if (found - start <= kLimit) expected.push_back(stream.substr(start, found - start));
    }
    if (start < stream.size() && stream.size() - start <= kLimit) expected.push_back(stream.substr(start));

    LineReader reader(kLimit);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(source, line)) lines.push_back(line);
    if (lines != expected) std::abort();
    return 0;
}
