// What the client sockets do alike on every platform; the socket calls are
// in posix/ and windows/ClientSockets.cpp.
#include "tests/support/ClientSockets.h"

#include <utility>

#include "tests/support/SocketHandles.h"

namespace platform::testing {

ClientSocketError::ClientSocketError(const std::string& what, int number)
    : std::runtime_error(what), number_(number) {}

// Leaving -1 behind makes the source's destructor do nothing, so one object at a time closes the
// socket.
UdpSender::UdpSender(UdpSender&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

UdpSender& UdpSender::operator=(UdpSender&& other) noexcept {
    // On self-assignment Close would set the handle to -1 and the exchange would then read that -1
    // back: the object would have lost its socket.
    if (this != &other) {
        socket_handles::Close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

UdpSender::~UdpSender() { socket_handles::Close(handle_); }

std::uint16_t UdpSender::LocalPort() const { return socket_handles::LocalPort(handle_); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        // The connection held so far ends in order before the new handle replaces it; otherwise
        // its descriptor would stay open with no owner.
        Close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

TcpConnection::~TcpConnection() { Close(); }

std::uint16_t TcpConnection::LocalPort() const { return socket_handles::LocalPort(handle_); }

void TcpConnection::Close() noexcept { socket_handles::Close(handle_); }

void TcpConnection::CloseWithReset() noexcept {
    if (handle_ < 0) return;
    // The option has to be set while the socket is still open, because it is the close that acts
    // on it.
    socket_handles::ResetOnClose(handle_);
    socket_handles::Close(handle_);
}

}  // namespace platform::testing
