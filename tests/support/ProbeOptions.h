// How a connection's socket is set to find a vanished peer, read back from
// the system (POSIX): what tests check of the sockets the receiver accepts.
#pragma once

namespace platform::testing {

struct ProbeOptions {
    bool keepalive = false;
    int idleSeconds = 0;      // before the first probe
    int intervalSeconds = 0;  // between probes
    int probes = 0;           // unanswered ones before the connection fails
    long long unacknowledgedMilliseconds = 0;  // 0: the system's retransmissions decide
};

// The options of the socket `handle` (a platform::Socket's Handle()).
ProbeOptions ProbeOptionsOf(long long handle);

}  // namespace platform::testing
