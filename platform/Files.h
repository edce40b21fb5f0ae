// The file system as the protocol file needs it. Paths are byte strings in
// the platform's own form. An OutputFile is used by one thread at a time;
// the free functions may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// An open protocol file: opened for writing at its end, held with shared
// read access only (readers such as `tail -f` are never stopped, a second
// writer that opens it the same way fails with code 32). Move-only; the
// destructor does not close, because the file is closed only on purpose.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }
    // Taking another file's handle closes the one held, so no handle is lost.
    OutputFile& operator=(OutputFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, -1);
            identity_ = std::exchange(other.identity_, {});
        }
        return *this;
    }

    bool IsOpen() const noexcept { return handle_ >= 0; }

    // A handle the process holds for its whole life (standard output,
    // standard error), written like a protocol file. Never close it.
    static OutputFile Borrowed(long long handle) noexcept { return OutputFile(handle, Identity{}); }

    // At its end, made where missing. Throws EInOutError with the mapped code.
    static OutputFile OpenForAppend(const std::string& path);

    // True when `path` still names this open file: on POSIX a name can be
    // removed, renamed or replaced under an open file, and lines written on
    // would reach nobody. False when the file is not open.
    bool StillAt(const std::string& path) const noexcept;

    // Hands `bytes` to the operating system. Throws EInOutError with the
    // mapped code (103 when not open, 101 when the disk is full); the bytes
    // of a write that failed half way are taken back out of the file.
    void Write(std::string_view bytes);

    // Hands as much of `bytes` to the operating system as it takes and
    // returns how many went out; `failure` gets 0 or the mapped code. Takes
    // nothing back: the caller decides where its pieces end.
    std::size_t WriteSome(std::string_view bytes, int& failure) noexcept;

    // Takes the last `count` bytes written back out of the file: the piece
    // of a line that a full disk cut. Best effort.
    void TakeBack(std::size_t count) noexcept;

    // The close's error code (103 when it was not open).
    int Close() noexcept;

private:
    // Device and inode on POSIX, taken at the open; empty on Windows.
    struct Identity {
        unsigned long long device = 0;
        unsigned long long node = 0;
    };
    OutputFile(long long handle, Identity identity) : handle_(handle), identity_(identity) {}
    long long handle_ = -1;
    Identity identity_;
};

bool DirectoryExists(const std::string& path);
// Creates one directory; its parent must exist. True when it was created.
bool CreateDirectory(const std::string& path);
// True for the characters that end a directory part of a path ("/" on
// POSIX; "\" and ":" on Windows).
bool IsPathDelimiter(char character) noexcept;
char DirectorySeparator() noexcept;

// Maps errno, or GetLastError's code, onto the codes the operators know.
// Exposed so that the mapping can be tested where a cause cannot be produced.
int InOutCodeFromSystemError(int systemError) noexcept;

}  // namespace platform
