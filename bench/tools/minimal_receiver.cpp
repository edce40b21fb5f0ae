// The least a receiver must do for the same traffic, as a yardstick for what
// the machine allows: one thread, one epoll loop, datagrams taken by
// recvmmsg, TCP lines cut at CR LF, every line in the receiver's own form
// ("<<ADDRESS:PORT>> |TEXT" and CR LF) and one write per batch of lines to a
// single output. No console, no stamps, no change of file, no limits on what
// a peer may hold: it is a measuring stick, not a receiver to operate.
//
//   minimal_receiver udp|tcp [--port P] [--output FILE] [--rcvbuf BYTES]
//
// Listens on 127.0.0.1 only, port P (0, the default: the system chooses),
// prints "minimal_receiver PROTO port=N" on standard output once bound, and
// writes the lines to FILE (default: standard output). SIGTERM or SIGINT
// end it with exit code 0 once what it holds is written.
//
// Linux only: the point is to use the OS calls a receiver built for speed
// would use, with nothing between.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "minimal_receiver: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr,
                 "minimal_receiver: %s\n"
                 "usage: minimal_receiver udp|tcp [--port P] [--output FILE] [--rcvbuf BYTES]\n",
                 problem);
    std::exit(2);
}

// What is waiting to be written, flushed in one write when a batch is done
// or when it passes its mark.
class Output {
public:
    explicit Output(int descriptor) : descriptor_(descriptor), buffer_(kFlushMark + 70000) {}

    void Append(std::string_view prefix, const char* text, std::size_t length) {
        const std::size_t need = prefix.size() + length + 2;
        if (used_ + need > buffer_.size()) {
            Flush();
            // A line longer than the buffer: the buffer grows once for it.
            if (need > buffer_.size()) buffer_.resize(need);
        }
        char* out = buffer_.data() + used_;
        std::memcpy(out, prefix.data(), prefix.size());
        std::memcpy(out + prefix.size(), text, length);
        out[prefix.size() + length] = '\r';
        out[prefix.size() + length + 1] = '\n';
        used_ += need;
        if (used_ >= kFlushMark) Flush();
    }

    void Flush() {
        std::size_t done = 0;
        while (done < used_) {
            ssize_t written = ::write(descriptor_, buffer_.data() + done, used_ - done);
            if (written < 0) {
                if (errno == EINTR) continue;
                Fail("write");
            }
            done += static_cast<std::size_t>(written);
        }
        used_ = 0;
    }

private:
    static constexpr std::size_t kFlushMark = 256 * 1024;
    int descriptor_;
    // Sized once and never cleared: filling it with zeros for every batch
    // would cost more than the lines.
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Made once for each sender seen (inet_ntop goes through the C library's
// formatted printing, which costs more than the rest of a line).
std::string PrefixOf(const sockaddr_in& peer) {
    const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    std::string text = "<<";
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xff);
        text += shift > 0 ? '.' : ':';
    }
    text += std::to_string(ntohs(peer.sin_port));
    text += ">> |";
    return text;
}

int OpenSocket(int type, std::uint16_t port, int receiveBuffer) {
    int descriptor = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) Fail("socket");
    int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (type == SOCK_DGRAM &&
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    if (type == SOCK_STREAM && ::listen(descriptor, 512) != 0) Fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("minimal_receiver %s port=%u\n", type == SOCK_DGRAM ? "udp" : "tcp", ntohs(address.sin_port));
    std::fflush(stdout);
    return descriptor;
}

// SIGTERM and SIGINT as a descriptor in the loop, so that a stop never races
// a blocking call.
int OpenStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) Fail("sigprocmask");
    int descriptor = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor < 0) Fail("signalfd");
    return descriptor;
}

void Watch(int poller, int descriptor) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, descriptor, &event) != 0) Fail("epoll_ctl");
}

void RunUdp(int socket, int stops, int poller, Output& output) {
    constexpr unsigned kBatch = 64;
    constexpr std::size_t kDatagram = 65536;
    std::vector<char> buffers(kBatch * kDatagram);
    sockaddr_in senders[kBatch];
    iovec pieces[kBatch];
    mmsghdr messages[kBatch];
    // The prefixes of the senders seen, by address and port: datagrams of
    // several senders come interleaved.
    std::unordered_map<std::uint64_t, std::string> prefixes;
    for (;;) {
        epoll_event events[2];
        int ready = ::epoll_wait(poller, events, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Fail("epoll_wait");
        }
        for (int e = 0; e < ready; ++e) {
            if (events[e].data.fd == stops) return;
        }
        for (;;) {
            for (unsigned i = 0; i < kBatch; ++i) {
                pieces[i] = {buffers.data() + i * kDatagram, kDatagram};
                messages[i] = {};
                messages[i].msg_hdr.msg_name = &senders[i];
                messages[i].msg_hdr.msg_namelen = sizeof senders[i];
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int taken = ::recvmmsg(socket, messages, kBatch, MSG_DONTWAIT, nullptr);
            if (taken < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                Fail("recvmmsg");
            }
            for (int i = 0; i < taken; ++i) {
                if (messages[i].msg_len == 0 || (messages[i].msg_hdr.msg_flags & MSG_TRUNC)) continue;
                const std::uint64_t sender =
                    (std::uint64_t{senders[i].sin_addr.s_addr} << 16) | senders[i].sin_port;
                auto known = prefixes.find(sender);
                if (known == prefixes.end()) {
                    // Bounded: a flood of source ports must not grow it for ever.
                    if (prefixes.size() >= 4096) prefixes.clear();
                    known = prefixes.emplace(sender, PrefixOf(senders[i])).first;
                }
                output.Append(known->second, buffers.data() + i * kDatagram, messages[i].msg_len);
            }
            output.Flush();
            if (static_cast<unsigned>(taken) < kBatch) break;
        }
    }
}

struct Connection {
    std::string prefix;
    std::vector<char> buffer;  // bytes after the last CR LF
    std::size_t used = 0;
};

// Reads what one connection has and turns its whole lines into output;
// false once the peer has closed it.
bool Serve(int descriptor, Connection& connection, Output& output) {
    constexpr std::size_t kRead = 256 * 1024;
    for (;;) {
        if (connection.buffer.size() - connection.used < kRead) connection.buffer.resize(connection.used + kRead);
        ssize_t got = ::read(descriptor, connection.buffer.data() + connection.used, kRead);
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            return false;
        }
        // A CR that ended the previous read may pair with this read's LF.
        std::size_t scan = connection.used > 0 ? connection.used - 1 : 0;
        connection.used += static_cast<std::size_t>(got);
        const char* data = connection.buffer.data();
        std::size_t lineStart = 0;
        while (scan < connection.used) {
            const void* found = std::memchr(data + scan, '\n', connection.used - scan);
            if (found == nullptr) break;
            std::size_t newline = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            if (newline > lineStart && data[newline - 1] == '\r') {
                output.Append(connection.prefix, data + lineStart, newline - 1 - lineStart);
                lineStart = newline + 1;
            }
            scan = newline + 1;
        }
        if (lineStart > 0) {
            std::memmove(connection.buffer.data(), data + lineStart, connection.used - lineStart);
            connection.used -= lineStart;
        }
        if (static_cast<std::size_t>(got) < kRead) return true;
    }
}

void RunTcp(int listener, int stops, int poller, Output& output) {
    std::unordered_map<int, Connection> connections;
    for (;;) {
        epoll_event events[64];
        int ready = ::epoll_wait(poller, events, 64, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Fail("epoll_wait");
        }
        for (int e = 0; e < ready; ++e) {
            int descriptor = events[e].data.fd;
            if (descriptor == stops) {
                output.Flush();
                return;
            }
            if (descriptor == listener) {
                for (;;) {
                    sockaddr_in peer{};
                    socklen_t length = sizeof peer;
                    int accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (accepted < 0) break;
                    connections[accepted].prefix = PrefixOf(peer);
                    Watch(poller, accepted);
                }
                continue;
            }
            auto found = connections.find(descriptor);
            if (found == connections.end()) continue;
            if (!Serve(descriptor, found->second, output)) {
                ::close(descriptor);  // leaves the epoll set with it
                connections.erase(found);
            }
        }
        output.Flush();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) Usage("no protocol given");
    std::string_view protocol = argv[1];
    if (protocol != "udp" && protocol != "tcp") Usage("protocol must be udp or tcp");
    unsigned long port = 0;
    long receiveBuffer = 32 * 1024 * 1024;
    const char* outputName = nullptr;
    for (int i = 2; i < argc; i += 2) {
        std::string_view name = argv[i];
        if (i + 1 >= argc) Usage("missing value");
        const char* value = argv[i + 1];
        if (name == "--port") port = std::strtoul(value, nullptr, 10);
        else if (name == "--output") outputName = value;
        else if (name == "--rcvbuf") receiveBuffer = std::strtol(value, nullptr, 10);
        else Usage("unknown option");
    }
    if (port > 65535 || receiveBuffer <= 0 || receiveBuffer > 1 << 30) Usage("value out of range");

    int outputDescriptor = STDOUT_FILENO;
    if (outputName != nullptr) {
        outputDescriptor = ::open(outputName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (outputDescriptor < 0) Fail("open");
    }
    const int stops = OpenStopSignals();
    const int socket = OpenSocket(protocol == "udp" ? SOCK_DGRAM : SOCK_STREAM, static_cast<std::uint16_t>(port),
                                  static_cast<int>(receiveBuffer));
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) Fail("epoll_create1");
    Watch(poller, stops);
    Watch(poller, socket);

    auto output = std::make_unique<Output>(outputDescriptor);
    if (protocol == "udp") RunUdp(socket, stops, poller, *output);
    else RunTcp(socket, stops, poller, *output);
    output->Flush();
    return 0;
}
