/*
 * Opens a TLS client connection to a loopback port and sends text through it over a blocking
 * socket. Connect sets up the TCP socket first and then the TLS session on a context shared by the
 * whole process. The connection owns both descriptor and session until Close or the destructor
 * frees them. Connect and SendAll report failure by throwing TlsClientError, while Close answers
 * with a bool.
 */
#include "tests/support/TlsClient.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace platform::testing {
namespace {

SSL_CTX* ClientContext() {
    // Built on the first call, even if several threads arrive together. If the lambda throws, the
    // static stays unset and the next call tries again.
    static SSL_CTX* const context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        if (made == nullptr) throw TlsClientError("SSL_CTX_new failed");
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
        return made;
    }();
    return context;
}

std::string LastFailure(const char* what) {
    char text[256];
    // Takes the oldest queued error, then empties the queue so that leftovers are not blamed on a
    // later call.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return std::string(what) + ": " + text + " (" + std::strerror(errno) + ")";
}

}  // namespace

TlsClientConnection TlsClientConnection::Connect(std::uint16_t port) {
    // A peer that closes first makes a send fail, not end the sender.
    static const bool pipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);
    (void)pipeIgnored;
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw TlsClientError(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int number = errno;
        ::close(descriptor);
        throw TlsClientError(std::string("connect: ") + std::strerror(number));
    }
    int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer that never answers (a handshake, a close_notify) fails the
    // connection instead of holding the tool for good.
    timeval patience{10, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    SSL* ssl = SSL_new(ClientContext());
    SSL_set_fd(ssl, descriptor);
    if (SSL_connect(ssl) != 1) {
        // The text is built before the clean-up, since freeing the session and closing the
        // descriptor may change errno.
        std::string failure = LastFailure("handshake");
        SSL_free(ssl);
        ::close(descriptor);
        throw TlsClientError(failure);
    }
    return TlsClientConnection(descriptor, ssl);
}

TlsClientConnection::TlsClientConnection(TlsClientConnection&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), ssl_(std::exchange(other.ssl_, nullptr)) {}

TlsClientConnection::~TlsClientConnection() {
    // This path sends no close_notify; only Close does. SSL_set_fd leaves the descriptor with the
    // caller, so it is closed separately, after the session that uses it.
    if (ssl_ != nullptr) SSL_free(static_cast<SSL*>(ssl_));
    if (descriptor_ >= 0) ::close(descriptor_);
}

void TlsClientConnection::SendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        // Empty input never gets here, so nothing is sent for it.
        if (SSL_write_ex(static_cast<SSL*>(ssl_), bytes.data(), bytes.size(), &written) != 1) {
            throw TlsClientError(LastFailure("send"));
        }
        bytes.remove_prefix(written);
    }
}

// Needs a live session, so it is called at most once per connection. True means that the peer's
// close_notify arrived as well as ours being sent.
bool TlsClientConnection::Close() noexcept {
    SSL* ssl = static_cast<SSL*>(ssl_);
    int result = SSL_shutdown(ssl);  // 0: ours sent, the peer's not yet read
    if (result == 0) {
        char buffer[256];
        std::size_t read = 0;
        // Whatever comes before the peer's close_notify is passed over.
        while (SSL_read_ex(ssl, buffer, sizeof buffer, &read) == 1) {
        }
        // The 0 stands for the failed read that ended the loop. SSL_ERROR_ZERO_RETURN means the
        // peer closed the TLS session properly; a timeout or a bare end of the TCP stream gives
        // another code and counts as failure.
        result = SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN ? 1 : -1;
    }
    ERR_clear_error();
    SSL_free(ssl);
    ssl_ = nullptr;
    ::close(descriptor_);
    descriptor_ = -1;
    return result == 1;
}

}  // namespace platform::testing
