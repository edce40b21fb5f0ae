#include "platform/openssl/TlsSystem.h"

#include <algorithm>

#include <winsock2.h>
#include <windows.h>

#include "platform/Tls.h"

namespace platform {

std::string HostName() {
    char name[256] = {};
    DWORD length = sizeof name;
    if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &length) || name[0] == '\0') return "localhost";
    return name;
}

namespace tls_system {

void MakeNonBlocking(const Socket& socket) {
    u_long on = 1;
    ::ioctlsocket(static_cast<SOCKET>(socket.Handle()), FIONBIO, &on);
}

bool WaitOnce(const Socket& socket, bool forWriting, int milliseconds) {
    // Interrupt and ShutReceiving cancel the socket's calls, which a
    // WSAPoll is not among: it looks again at least this often.
    constexpr int Look = 200;
    milliseconds = milliseconds < 0 ? Look : std::min(milliseconds, Look);
    WSAPOLLFD waiting{static_cast<SOCKET>(socket.Handle()), static_cast<SHORT>(forWriting ? POLLWRNORM : POLLRDNORM), 0};
    int ready = ::WSAPoll(&waiting, 1, milliseconds);
    return ready != 0;
}

void ClearSocketFailure() { ::WSASetLastError(0); }

int SocketFailure() { return ::WSAGetLastError(); }

bool Interrupted(int failure) { return failure == WSAEINTR; }

}  // namespace tls_system
}  // namespace platform
