// What the TLS layer on OpenSSL (platform/openssl/) asks of each system
// for a connection's socket; platform/posix/ and platform/windows/ each
// have their own. The host's name (Tls.h) comes from there too.
#pragma once

#include "platform/Sockets.h"

namespace platform::tls_system {

// The socket never blocks the library's calls: every wait is WaitOnce.
void MakeNonBlocking(const Socket& socket);

// Waits up to `milliseconds` (-1: no limit) until the socket takes bytes
// (`forWriting`) or has some. True when it does, or when the wait failed
// (the library's next call meets the failure itself); false when the time
// ran out or the wait ended early, after which the caller looks whether
// the socket has been shut or interrupted and waits again. Where the
// system's wait does not end at Interrupt or ShutReceiving, it ends every
// so often on its own.
bool WaitOnce(const Socket& socket, bool forWriting, int milliseconds);

// The system's number for the failure of the library's last socket call,
// as SocketError takes it: cleared before a call, read after it.
void ClearSocketFailure();
int SocketFailure();
// A call that a signal broke off, to be made again.
bool Interrupted(int failure);

}  // namespace platform::tls_system
