// A program started by a test: its standard output captured, its control
// signals sent by pid, its exit awaited with a limit. Only the process
// started here is ever signalled or killed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform::testing {

// The console's control events as they reach a process on this platform,
// and the kill that ends a process which does not end by itself.
enum class ControlSignal { Interrupt, Terminate, HangUp, Quit, Kill };

// "SIGINT", "SIGTERM", ...
const char* ControlSignalName(ControlSignal signal);
std::ostream& operator<<(std::ostream& out, ControlSignal signal);

// How a process ended.
struct ExitResult {
    enum class Kind { Exited, Signalled, TimedOut };
    Kind kind = Kind::Exited;
    int value = 0;  // the exit code, or the number of the signal that ended it

    static ExitResult Code(int code) { return {Kind::Exited, code}; }
    bool operator==(const ExitResult&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitResult& result);

struct ChildOptions {
    enum class Output {
        Pipe,    // captured through a pipe, readable with Output()
        File,    // written to outputFile, created or truncated
        Closed,  // the process starts with its standard output closed
    };

    std::string program;  // a path; no search along PATH
    std::vector<std::string> arguments;  // after argument 0, which is `program`
    // Added to this process's environment, replacing variables of the same name.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string workingDirectory;  // empty: this process's
    Output output = Output::Pipe;
    std::string outputFile;
    // Standard error into this file, created or truncated; empty: this
    // process's own.
    std::string errorFile;
    // Limits the program starts with (POSIX resource limits), -1 for the
    // inherited ones: open files (soft and hard) and the largest file it
    // may write, in bytes.
    long long openFilesSoft = -1;
    long long openFilesHard = -1;
    long long fileSizeLimit = -1;
    // The soft limit of the stack (`ulimit -S -s`, in bytes), -1 for the
    // inherited one.
    long long stackSoftLimit = -1;
    // The limit of processes and threads of the program's user (`ulimit
    // -u`), -1 for the inherited one. Root is not held to it: pair it with
    // `userId`.
    long long processLimit = -1;
    // Starts the program as this user (and group of the same number), -1
    // as the test's own; another user needs root. A number no other
    // process has gives the program the user's whole process limit.
    int userId = -1;
    // Starts the program with the console's control signals blocked, as a
    // parent that blocks them hands them down; a signal sent at once is then
    // held until the program takes it.
    bool controlSignalsBlocked = false;
    // Starts the program as on a host without IPv6: every IPv6 socket it
    // asks for is refused with "address family not supported", as a kernel
    // without IPv6 (or systemd's RestrictAddressFamilies) refuses it. The
    // program and what it starts cannot lift this. Where the sockets are
    // made outside the program (Wine's server makes them), it has no effect.
    bool withoutIpv6 = false;
    // Starts the program with this file as the system's time zone (seen at
    // /etc/localtime) and without TZ, in a mount namespace of its own: the
    // test can change the zone under the running program by writing the
    // file, and the machine's zone stays untouched. Needs root; empty: the
    // machine's zone and the inherited TZ.
    std::string systemZoneFile;
    // Starts the program with these signals ignored, as nohup hands down
    // SIGHUP and a script's background job SIGINT and SIGQUIT.
    std::vector<ControlSignal> controlSignalsIgnored;
};

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(ChildOptions options);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A process still running is killed and reaped.
    ~ChildProcess();

    int Pid() const noexcept { return pid_; }

    // Everything captured so far (Pipe only).
    std::string Output() const;
    // Waits until `ready` holds for the captured output, the output has
    // ended, or the time has run out; gives whether `ready` holds.
    bool WaitForOutput(const std::function<bool(std::string_view)>& ready,
                       std::chrono::milliseconds timeout) const;
    // Waits until `text` appears in the captured output at or after `from`.
    bool WaitForText(std::string_view text, std::chrono::milliseconds timeout,
                     std::size_t from = 0) const;
    // Stops reading and closes the reading end: from then on every write of
    // the program to its standard output fails with a broken pipe.
    void CloseOutputReader();

    void Signal(ControlSignal signal);

    // Waits for the end of the process and of its captured output. On
    // timeout the process is killed (SIGKILL) and the result says TimedOut.
    ExitResult WaitForExit(std::chrono::milliseconds timeout);
    bool Running();

private:
    void ReadOutput();
    bool Reap(bool block);

    int pid_ = -1;
    bool reaped_ = false;
    ExitResult result_;

    int outputReader_ = -1;  // our end of the pipe
    int wakeReader_[2] = {-1, -1};  // tells the reading thread to stop
    std::thread reader_;
    mutable std::mutex outputLock_;
    mutable std::condition_variable outputChanged_;
    std::string output_;
    bool outputEnded_ = false;
};

}  // namespace platform::testing
