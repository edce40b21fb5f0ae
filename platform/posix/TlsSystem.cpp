/*
 * Puts a socket in non-blocking mode, replaces the blocking with one bounded poll, and reports
 * failures through the calling thread's errno; also names the host.
 */
#include "platform/openssl/TlsSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/Tls.h"

namespace platform {

std::string HostName() {
    // One byte more than gethostname may fill, so a cut name still ends in NUL.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

namespace tls_system {

void MakeNonBlocking(const Socket& socket) {
    int descriptor = static_cast<int>(socket.Handle());
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

bool WaitOnce(const Socket& socket, bool forWriting, int milliseconds) {
    // Interrupt and ShutReceiving shut the socket, which ends the poll.
    pollfd waiting{static_cast<int>(socket.Handle()), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    int ready = ::poll(&waiting, 1, milliseconds);
    // False after a timeout or a signal, so it does not prove the time is up; other poll errors
    // count as ready.
    return ready > 0 || (ready < 0 && errno != EINTR);
}

// Successful calls need not reset errno, so SocketFailure could otherwise return an older failure.
void ClearSocketFailure() { errno = 0; }

int SocketFailure() { return errno; }

bool Interrupted(int failure) { return failure == EINTR; }

}  // namespace tls_system
}  // namespace platform
