// This build has no TLS: every TLS setting fails at start with NotAvailable,
// so that no connection is ever made with it.
#include "platform/Tls.h"

namespace platform {

std::string ReadTlsFile(const std::string&) { throw TlsError(TlsError::Kind::NotAvailable); }

// The same name TlsSystem.cpp falls back on. That file defines this function too, so linking both
// into one program would clash.
std::string HostName() { return "localhost"; }

std::shared_ptr<const TlsServerContext> TlsServerContext::Load(const std::string&, const TlsSenderRules&) {
    throw TlsError(TlsError::Kind::NotAvailable);
}

std::shared_ptr<const TlsServerContext> TlsServerContext::SelfSigned(const std::string&, const TlsSenderRules&) {
    throw TlsError(TlsError::Kind::NotAvailable);
}

TlsServerContext::~TlsServerContext() = default;

// The throw comes after the members are set: context_ gives its share back, and the destructor
// below does not run.
TlsConnection::TlsConnection(std::shared_ptr<const TlsServerContext> context, Socket& socket)
    : context_(std::move(context)), socket_(socket) {
    throw TlsError(TlsError::Kind::NotAvailable);
}

TlsConnection::~TlsConnection() = default;

// The constructor always throws, so this and the methods below have no finished object to run on;
// they only give the declarations a body.
TlsHandshake TlsConnection::Handshake(std::chrono::steady_clock::time_point) { return {}; }

std::size_t TlsConnection::Receive(char*, std::size_t) { return 0; }

// True with a count of 0 reads as a receive that took nothing, where false would mean nothing has
// arrived yet.
bool TlsConnection::ReceiveArrived(char*, std::size_t, std::size_t& received) {
    received = 0;
    return true;
}

bool TlsConnection::WaitForBytes() { return false; }

bool TlsConnection::WaitForSocket(bool, const std::chrono::steady_clock::time_point*) { return false; }

void TlsConnection::AnswerClose() {}

}  // namespace platform
