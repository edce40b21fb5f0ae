/*
 * Puts TLS between a connection's socket and the line reader. Handshake must succeed before lines
 * are read; after that, Source passes the reader's calls to the same TLS connection. TLS errors
 * come out as the socket error that ends a connection, and HandshakeLine words the operator's
 * trace.
 */
#include "reception/TlsStream.h"

#include "program/OperatorNotice.h"
#include "program/ProgramState.h"
#include "reception/TlsFingerprints.h"
#include "reception/WinshoeComponents.h"

namespace {

// What the peer chose to put in its certificate must not break the line.
std::string Printable(std::string text) {
    for (char& c : text) {
        // The cast matters where char is signed: bytes from 0x80 on would be negative and become
        // '?', UTF-8 letters among them.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text;
}

template <typename Call>
auto Translated(Call call) {
    try {
        return call();
    } catch (const platform::TlsError& error) {
        // TWinshoeServer::ReadLn does not catch TlsError, so the change to its own kind of error
        // is made here.
        throw EWinshoeSocketError(error.Detail());
    }
}

}  // namespace

std::string HandshakeLine(const platform::Peer& peer, const platform::TlsHandshake& handshake) {
    std::string line = "  >>TLS." + std::string(handshake.done ? "Handshake:" : "Refused:") + peer.address + ":" +
                       std::to_string(peer.port) + " ";
    if (handshake.done) {
        line += handshake.version + " " + handshake.cipher;
    } else {
        line += Printable(handshake.failure);
    }
    // A refused sender's certificate is named as well, so the operator can see its fingerprint; a
    // refusal without one adds nothing.
    if (handshake.senderCertificate) {
        line += ", " + Printable(handshake.senderSubject) + ", " + FingerprintText(handshake.senderFingerprint);
    } else if (handshake.done) {
        line += ", ohne Zertifikat";
    }
    return line;
}

TlsStream::TlsStream(std::shared_ptr<const platform::TlsServerContext> context, platform::Socket& socket)
    : connection_(std::move(context), socket) {}

bool TlsStream::Handshake(const platform::Peer& peer) {
    // One fixed point in time limits the whole handshake, and the steady clock keeps changes of
    // the system time out of it.
    platform::TlsHandshake handshake = connection_.Handshake(std::chrono::steady_clock::now() + HandshakeDeadline);
    if (ShowSysInfo) TellOperator(HandshakeLine(peer, handshake));
    return handshake.done;
}

std::size_t TlsStream::Source::Receive(char* buffer, std::size_t capacity) {
    return Translated([&] { return connection_.Receive(buffer, capacity); });
}

bool TlsStream::Source::ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received) {
    return Translated([&] { return connection_.ReceiveArrived(buffer, capacity, received); });
}

bool TlsStream::Source::WaitForBytes() {
    // Called before the wait, which may block; the function may be empty, hence the test.
    if (whenQuiet_) whenQuiet_();
    return Translated([&] { return connection_.WaitForBytes(); });
}
