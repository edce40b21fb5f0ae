// The system's own error kinds; the error report at start-up prints the
// kind's name. The units raise their failures as these kinds or kinds
// derived from them (the listeners' EWinshoeException). Three kinds of
// their own never get further than the listener components, which turn
// them into EWinshoeException kinds: platform::SocketError and the line
// reader's ELineTooLong and EBadOctetCount. The standard library's own failures keep their
// kinds: std::bad_alloc, which the error report names EOutOfMemory, and
// std::system_error when a thread cannot start.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    // The name the error report shows for this kind.
    virtual const char* KindName() const noexcept { return "Exception"; }
};

// A failed open, write, flush or close, carrying the error code in the
// numbering operators know (2, 3, 4, 5, 32, 101, 103 ...).
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    int ErrorCode() const noexcept { return errorCode_; }
    const char* KindName() const noexcept override { return "EInOutError"; }

private:
    int errorCode_;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
    const char* KindName() const noexcept override { return "EConvertError"; }
};

// The operator's message for an I/O error code.
std::string InOutErrorMessage(int errorCode);

// Error codes with a fixed meaning across platforms.
namespace InOutCode {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidHandle = 6;
constexpr int SharingViolation = 32;
constexpr int BrokenPipe = 109;
constexpr int DiskFull = 101;
constexpr int FileNotOpen = 103;
}  // namespace InOutCode
