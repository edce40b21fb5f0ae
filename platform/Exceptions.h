// The system's own error kinds, whose names the error report at start-up
// prints; the units raise these or kinds derived from them. SocketError,
// ELineTooLong and EBadOctetCount never leave the listener components, which
// turn them into EWinshoeException kinds. std::bad_alloc (reported as
// EOutOfMemory) and std::system_error keep their kinds.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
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
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidHandle = 6;
constexpr int SharingViolation = 32;
constexpr int BrokenPipe = 109;
constexpr int DiskFull = 101;
constexpr int FileNotOpen = 103;
}  // namespace InOutCode
