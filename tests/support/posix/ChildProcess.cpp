/*
 * Starts a program as a child with chosen environment, signals, limits and user, collects its
 * standard output and tells how it ended. The constructor prepares memory and descriptors before
 * fork, applies the options in the child, and learns through a close-on-exec pipe whether exec
 * worked. For piped output a reader thread appends to output_ under outputLock_ and notifies
 * outputChanged_, on which the waiting methods sleep. Reap alone calls waitpid; once it has set
 * reaped_, the pid is no longer signalled. The destructor kills a child that still runs before it
 * stops the reader thread.
 */
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstddef>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdexcept>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::testing {

namespace {

[[noreturn]] void Fail(const std::string& what, int number) {
    throw std::runtime_error(what + ": " + std::strerror(number));
}

int SignalNumber(ControlSignal signal) {
    switch (signal) {
        case ControlSignal::Interrupt: return SIGINT;
        case ControlSignal::Terminate: return SIGTERM;
        case ControlSignal::HangUp: return SIGHUP;
        case ControlSignal::Quit: return SIGQUIT;
        case ControlSignal::Kill: return SIGKILL;
    }
    return SIGKILL;
}

// The -1 keeps a second call from closing a number that the system has since given to another
// file.
void CloseIfOpen(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

// Everything the child needs after fork is prepared before it: between fork
// and exec a threaded parent's child may call async-signal-safe functions only.
struct ExecImage {
    // Owns the text that argv and envp point into. It must not change once they are filled:
    // growing the vector would move the strings and leave the pointers dangling.
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit ExecImage(const ChildOptions& options) {
        std::vector<std::string> arguments{options.program};
        arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            std::string_view entry(*variable);
            bool replaced = false;
            for (const auto& [name, value] : options.environment) {
                // The size test makes sure there is a character after the name, and the '=' makes
                // it a whole name: "PATH" matches "PATH=/bin" but not "PATHS=/bin".
                if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                    entry[name.size()] == '=') {
                    replaced = true;
                }
            }
            // The system's zone given to the program is read only without TZ.
            if (!options.systemZoneFile.empty() && entry.starts_with("TZ=")) replaced = true;
            if (!replaced) environment.emplace_back(entry);
        }
        // The inherited entries of these names were left out above, so the program cannot find an
        // old value ahead of the new one.
        for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);

        strings = arguments;
        strings.insert(strings.end(), environment.begin(), environment.end());
        // Arguments come first, so the index decides the list. With a program, one argument and
        // two variables, entries 0 and 1 go to argv, 2 and 3 to envp.
        for (std::size_t i = 0; i < strings.size(); ++i) {
            (i < arguments.size() ? argv : envp).push_back(strings[i].data());
        }
        // execve gets no counts; the null pointer is what ends each list.
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

#if defined(__x86_64__)
// The filter compares this with the caller's architecture before it looks at the call number,
// because the same number means different calls on different architectures.
constexpr std::uint32_t ThisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t ThisArchitecture = AUDIT_ARCH_AARCH64;
#endif

// A seccomp filter that fails socket(AF_INET6, ...) with EAFNOSUPPORT and
// lets every other call through.
const sock_filter WithoutIpv6Filter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ThisArchitecture, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

}  // namespace

const char* ControlSignalName(ControlSignal signal) {
    switch (signal) {
        case ControlSignal::Interrupt: return "SIGINT";
        case ControlSignal::Terminate: return "SIGTERM";
        case ControlSignal::HangUp: return "SIGHUP";
        case ControlSignal::Quit: return "SIGQUIT";
        case ControlSignal::Kill: return "SIGKILL";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, ControlSignal signal) { return out << ControlSignalName(signal); }

std::ostream& operator<<(std::ostream& out, const ExitResult& result) {
    switch (result.kind) {
        case ExitResult::Kind::Exited: return out << "exit code " << result.value;
        case ExitResult::Kind::Signalled:
            return out << "killed by signal " << result.value << " (" << ::strsignal(result.value) << ")";
        case ExitResult::Kind::TimedOut: return out << "still running at the time limit (killed)";
    }
    return out;
}

ChildProcess::ChildProcess(ChildOptions options) {
    ExecImage image(options);

    // Each descriptor the constructor opens is close-on-exec. The program keeps only the copies
    // that dup2 makes below, which do not carry that flag.
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) Fail("open /dev/null", errno);
    int output = -1;
    int pipeEnds[2] = {-1, -1};
    if (options.output == ChildOptions::Output::Pipe) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0 || ::pipe2(wakeReader_, O_CLOEXEC) != 0) {
            // Saved first, because close may overwrite errno.
            int number = errno;
            ::close(input);
            Fail("pipe", number);
        }
        output = pipeEnds[1];
        outputReader_ = pipeEnds[0];
    } else if (options.output == ChildOptions::Output::File) {
        output = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (output < 0) {
            int number = errno;
            ::close(input);
            Fail("open " + options.outputFile, number);
        }
    }
    // Stays -1 without an error file; the child then keeps the standard error of the test program.
    int error = -1;
    if (!options.errorFile.empty()) {
        error = ::open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (error < 0) Fail("open " + options.errorFile, errno);
    }
    // Tells the parent why exec failed; closes by itself when exec succeeds.
    int execReport[2];
    if (::pipe2(execReport, O_CLOEXEC) != 0) Fail("pipe", errno);

    // Installed below with SIG_SETMASK, so this set replaces the inherited mask. Empty, it leaves
    // the program with no signal blocked.
    sigset_t controlSignals;
    sigemptyset(&controlSignals);
    if (options.controlSignalsBlocked) {
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&controlSignals, number);
    }
    std::vector<int> ignored;
    for (ControlSignal signal : options.controlSignalsIgnored) ignored.push_back(SignalNumber(signal));
    const char* directory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    const bool withoutIpv6 = options.withoutIpv6;
    const int userId = options.userId;
    const char* zoneFile = options.systemZoneFile.empty() ? nullptr : options.systemZoneFile.c_str();
    sock_fprog withoutIpv6Filter{static_cast<unsigned short>(std::size(WithoutIpv6Filter)),
                                 const_cast<sock_filter*>(WithoutIpv6Filter)};

    pid_t pid = ::fork();
    if (pid < 0) Fail("fork", errno);
    if (pid == 0) {
        // Sends the error number to the waiting parent and leaves by _exit: exit would run the
        // handlers and flush the stdio buffers copied from the test program.
        auto fail = [&](int number) {
            (void)!::write(execReport[1], &number, sizeof number);
            ::_exit(127);
        };
        // The test program's own mask and dispositions are not handed down.
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(number, SIG_DFL);
        // Has to follow the reset to the defaults, which would undo it. An ignored signal stays
        // ignored across exec.
        for (int number : ignored) ::signal(number, SIG_IGN);
        if (::sigprocmask(SIG_SETMASK, &controlSignals, nullptr) != 0) fail(errno);
        if (::dup2(input, STDIN_FILENO) < 0) fail(errno);
        if (output >= 0) {
            if (::dup2(output, STDOUT_FILENO) < 0) fail(errno);
        } else {
            ::close(STDOUT_FILENO);
        }
        if (error >= 0 && ::dup2(error, STDERR_FILENO) < 0) fail(errno);
        // A negative value means "leave as it is". The present limits are read first so that the
        // side not given keeps its value: soft 64 with hard -1 changes rlim_cur alone.
        auto limit = [&](int resource, long long soft, long long hard) {
            if (soft < 0 && hard < 0) return;
            rlimit value{};
            if (::getrlimit(resource, &value) != 0) fail(errno);
            if (hard >= 0) value.rlim_max = static_cast<rlim_t>(hard);
            if (soft >= 0) value.rlim_cur = static_cast<rlim_t>(soft);
            if (::setrlimit(resource, &value) != 0) fail(errno);
        };
        // The limits, like the mounts below, are set before the user changes, since raising a hard
        // limit needs a privilege that setuid may give up.
        limit(RLIMIT_NOFILE, options.openFilesSoft, options.openFilesHard);
        limit(RLIMIT_FSIZE, options.fileSizeLimit, options.fileSizeLimit);
        limit(RLIMIT_STACK, options.stackSoftLimit, -1);
        limit(RLIMIT_NPROC, options.processLimit, options.processLimit);
        // Relative paths for the zone file and the program are resolved from this directory. The
        // output files were opened before fork, so theirs start from the test's own.
        if (directory != nullptr && ::chdir(directory) != 0) fail(errno);
        // The mounts of a namespace of its own, none of them shared back.
        if (zoneFile != nullptr &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(zoneFile, "/etc/localtime", nullptr, MS_BIND, nullptr) != 0)) {
            fail(errno);
        }
        // The user goes last: after setuid to an ordinary user the process could no longer drop
        // its groups or change its group id. The same number serves as group id and user id.
        if (userId >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(userId)) != 0 ||
                            ::setuid(static_cast<uid_t>(userId)) != 0)) {
            fail(errno);
        }
        if (withoutIpv6) {
            // No new privileges: what an unprivileged process needs to set a filter.
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(errno);
            // Set last, since from here on the filter applies to the child's own calls as well; it
            // stays in force across exec.
            if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &withoutIpv6Filter) != 0) fail(errno);
        }
        ::execve(image.argv[0], image.argv.data(), image.envp.data());
        // Reached only when execve has returned, which it does only on failure.
        fail(errno);
    }

    // The parent now drops its copies of the child's ends. If it kept the write end of execReport,
    // the read below would never end after a successful exec; if it kept that of the output pipe,
    // the reader thread would never see the end of the output.
    pid_ = pid;
    ::close(execReport[1]);
    ::close(input);
    if (output >= 0) ::close(output);
    if (error >= 0) ::close(error);
    int number = 0;
    ssize_t got;
    do {
        got = ::read(execReport[0], &number, sizeof number);
    } while (got < 0 && errno == EINTR);
    ::close(execReport[0]);
    // Bytes mean that the child reported an error number; 0 means that exec closed the pipe. The
    // cleanup is done here because the destructor does not run for an object whose constructor
    // throws.
    if (got > 0) {
        Reap(true);
        CloseIfOpen(outputReader_);
        CloseIfOpen(wakeReader_[0]);
        CloseIfOpen(wakeReader_[1]);
        Fail("start " + options.program, number);
    }
    if (outputReader_ >= 0) {
        reader_ = std::thread(&ChildProcess::ReadOutput, this);
    } else {
        // No thread will ever set this, and without it WaitForOutput and WaitForExit would wait
        // until their time limits.
        outputEnded_ = true;
    }
}

ChildProcess::~ChildProcess() {
    if (!Reap(false)) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
    CloseOutputReader();
}

void ChildProcess::ReadOutput() {
    char buffer[65536];
    for (;;) {
        // The second pipe lets CloseOutputReader stop the thread even while some process still
        // holds the output pipe open and writes nothing.
        pollfd waiting[2] = {{outputReader_, POLLIN, 0}, {wakeReader_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waiting[1].revents != 0) break;
        ssize_t got = ::read(outputReader_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Locked only after the read, so a silent child does not block Output().
        std::lock_guard<std::mutex> guard(outputLock_);
        output_.append(buffer, static_cast<std::size_t>(got));
        outputChanged_.notify_all();
    }
    // However the loop ended, the waiting threads must hear that no more output will come.
    std::lock_guard<std::mutex> guard(outputLock_);
    outputEnded_ = true;
    outputChanged_.notify_all();
}

void ChildProcess::CloseOutputReader() {
    if (reader_.joinable()) {
        char wake = 1;
        (void)!::write(wakeReader_[1], &wake, 1);
        // Joined before the descriptors are closed, as the thread polls and reads them until it
        // ends.
        reader_.join();
    }
    CloseIfOpen(outputReader_);
    CloseIfOpen(wakeReader_[0]);
    CloseIfOpen(wakeReader_[1]);
}

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> guard(outputLock_);
    return output_;
}

bool ChildProcess::WaitForOutput(const std::function<bool(std::string_view)>& ready,
                                 std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(outputLock_);
    // `ready` runs with outputLock_ held, so it must not call Output() or another method that
    // takes the lock. The end of the output also ends the wait, as nothing new can make `ready`
    // true.
    outputChanged_.wait_for(guard, timeout, [&] { return ready(output_) || outputEnded_; });
    // Asked once more, because the wait may have ended with the output or the time limit rather
    // than with a match.
    return ready(output_);
}

bool ChildProcess::WaitForText(std::string_view text, std::chrono::milliseconds timeout,
                               std::size_t from) const {
    return WaitForOutput(
        [&](std::string_view output) {
            // The size is tested first because substr throws when `from` lies beyond the end. In
            // "up\nup\n" a search for "up" from 3 finds the second one.
            return output.size() >= from && output.substr(from).find(text) != std::string_view::npos;
        },
        timeout);
}

void ChildProcess::Signal(ControlSignal signal) {
    // A pid that has been reaped may belong to another process by now.
    if (reaped_) return;
    ::kill(pid_, SignalNumber(signal));
}

bool ChildProcess::Reap(bool block) {
    if (reaped_) return true;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // With WNOHANG waitpid gives 0 while the child still runs, which counts as not reaped.
    if (got != pid_) return false;
    reaped_ = true;
    if (WIFEXITED(status)) {
        result_ = ExitResult::Code(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        result_ = {ExitResult::Kind::Signalled, WTERMSIG(status)};
    }
    return true;
}

bool ChildProcess::Running() { return !Reap(false); }

ExitResult ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            Reap(true);
            // Replaces the "killed by signal" that Reap has just stored for our own SIGKILL.
            result_ = {ExitResult::Kind::TimedOut, SIGKILL};
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The output ends when the last writer has gone; a grandchild that kept
    // the pipe would hold it open, so this too has a limit.
    std::unique_lock<std::mutex> guard(outputLock_);
    // Waits until the deadline or for one second from now, whichever is later: after a timeout the
    // reader still gets a second to collect the last output.
    outputChanged_.wait_until(guard, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)),
                              [&] { return outputEnded_; });
    return result_;
}

}  // namespace platform::testing
