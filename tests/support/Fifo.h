// A FIFO made by a test, as a console or protocol file that takes bytes
// only while the test reads them, and the test's own reading end of it.
#pragma once

#include <string>

namespace platform::testing {

class Fifo {
public:
    // Makes the FIFO; Made() tells whether that worked.
    explicit Fifo(std::string path);
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    ~Fifo();

    bool Made() const noexcept { return made_; }
    const std::string& Path() const noexcept { return path_; }
    // Opens the reading end without waiting for a writer.
    bool OpenReader();
    // What has arrived now, without waiting.
    std::string ReadAvailable();
    void CloseReader() noexcept;

private:
    std::string path_;
    bool made_ = false;
    int reader_ = -1;
};

}  // namespace platform::testing
