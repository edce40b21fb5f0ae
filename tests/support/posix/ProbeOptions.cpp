/*
 * Reads a TCP socket's keepalive settings back from the system, one getsockopt call per field, so
 * that the values in force are reported.
 */
#include "tests/support/ProbeOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform::testing {
namespace {

// Gives -1 when the query fails, which is why keepalive is tested with > 0: a failed query then
// counts as off.
int Option(long long handle, int level, int name) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(static_cast<int>(handle), level, name, &value, &length) != 0) return -1;
    return value;
}

}  // namespace

ProbeOptions ProbeOptionsOf(long long handle) {
    ProbeOptions options;
    options.keepalive = Option(handle, SOL_SOCKET, SO_KEEPALIVE) > 0;
    options.idleSeconds = Option(handle, IPPROTO_TCP, TCP_KEEPIDLE);
    options.intervalSeconds = Option(handle, IPPROTO_TCP, TCP_KEEPINTVL);
    options.probes = Option(handle, IPPROTO_TCP, TCP_KEEPCNT);
#ifdef TCP_USER_TIMEOUT
    options.unacknowledgedMilliseconds = static_cast<unsigned>(Option(handle, IPPROTO_TCP, TCP_USER_TIMEOUT));
#endif
    return options;
}

}  // namespace platform::testing
