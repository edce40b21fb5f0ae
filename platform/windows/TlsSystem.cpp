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

namespace {

// The cancel does not end a WSAPoll: where one waits, it looks at the
// socket's state at least this often.
constexpr int PollLook = 200;

bool PollOnce(SOCKET socket, SHORT events, int milliseconds) {
    WSAPOLLFD waiting{socket, events, 0};
    return ::WSAPoll(&waiting, 1, milliseconds) != 0;
}

// An event for the waits of the thread that calls, made at its first wait
// and closed with the thread.
class ThreadEvent {
public:
    ~ThreadEvent() {
        if (event_ != nullptr) ::CloseHandle(event_);
    }
    HANDLE Get() {
        if (event_ == nullptr) event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return event_;
    }

private:
    HANDLE event_ = nullptr;
};

// The wait for bytes as a receive of none, which takes nothing and ends
// when bytes or the peer's close arrive, and which Interrupt and
// ShutReceiving cancel as they cancel every call of the socket. A WSAPoll
// would not end at the cancel.
bool WaitForBytes(SOCKET socket, int milliseconds) {
    static thread_local ThreadEvent event;
    HANDLE signal = event.Get();
    if (signal == nullptr) return true;  // no event: the library's next call waits for nothing
    ::ResetEvent(signal);
    WSAOVERLAPPED receiving{};
    receiving.hEvent = signal;
    WSABUF none{0, nullptr};
    DWORD flags = 0;
    DWORD received = 0;
    if (::WSARecv(socket, &none, 1, &received, &flags, &receiving, nullptr) == 0) return true;
    int failure = ::WSAGetLastError();
    if (failure == WSAEWOULDBLOCK) return PollOnce(socket, POLLRDNORM, std::min(milliseconds, PollLook));
    if (failure != WSA_IO_PENDING) return failure != WSAEINTR;
    bool ended = ::WaitForSingleObject(signal, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds)) ==
                 WAIT_OBJECT_0;
    if (!ended) ::CancelIoEx(reinterpret_cast<HANDLE>(socket), &receiving);
    // The receive must be over before its OVERLAPPED goes.
    BOOL done = ::WSAGetOverlappedResult(socket, &receiving, &received, TRUE, &flags);
    if (!ended) return false;
    // Cancelled: the caller finds the socket shut or interrupted.
    return done || ::WSAGetLastError() != WSA_OPERATION_ABORTED;
}

}  // namespace

bool WaitOnce(const Socket& socket, bool forWriting, int milliseconds) {
    // Not expected to be needed: a wait that the cancel somehow missed
    // still looks at the socket's state this often.
    constexpr int LongestWait = 5000;
    milliseconds = milliseconds < 0 ? LongestWait : std::min(milliseconds, LongestWait);
    const auto handle = static_cast<SOCKET>(socket.Handle());
    if (!forWriting) return WaitForBytes(handle, milliseconds);
    // Room to send is waited for rarely (a peer that reads nothing while
    // the library answers it), and no receive stands for it.
    return PollOnce(handle, POLLWRNORM, std::min(milliseconds, PollLook));
}

void ClearSocketFailure() { ::WSASetLastError(0); }

int SocketFailure() { return ::WSAGetLastError(); }

bool Interrupted(int failure) { return failure == WSAEINTR; }

}  // namespace tls_system
}  // namespace platform
