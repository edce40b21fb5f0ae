// TLS on OpenSSL 3, the same on every system: what differs (opening the
// library, waiting for a socket, the host's name) is each system's own
// (OpenSslFunctions.h, TlsSystem.h).
#include "platform/Tls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/openssl/TlsSystem.h"

// Last: it turns OpenSSL's names into the table's.
#include "platform/openssl/OpenSslCalls.h"

namespace platform {
namespace {

// Certificates and keys are a few kilobytes; anything far beyond is not
// what the operator meant to name.
constexpr long MostTlsFileBytes = 1 << 20;

struct Freer {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
using BioPointer = std::unique_ptr<BIO, Freer>;
using X509Pointer = std::unique_ptr<X509, Freer>;
using KeyPointer = std::unique_ptr<EVP_PKEY, Freer>;
using ContextPointer = std::unique_ptr<SSL_CTX, Freer>;

SSL* Ssl(void* handle) { return static_cast<SSL*>(handle); }

// The library's own text for its most recent failure on this thread.
std::string LibraryFailure() {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return {};
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A key that asks for a pass phrase gets none: the receiver starts
// unattended, and a prompt would wait on a console nobody reads.
int NoPassphrase(char*, int, int, void*) { return -1; }

BioPointer MemoryOf(const std::string& text) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)));
    if (bio == nullptr) throw std::bad_alloc();
    return BioPointer(bio);
}

// Every certificate of a PEM text, in order; other blocks are passed over.
std::vector<X509Pointer> CertificatesOf(const std::string& pem) {
    std::vector<X509Pointer> certificates;
    BioPointer bio = MemoryOf(pem);
    ERR_clear_error();
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr)) {
        certificates.emplace_back(certificate);
    }
    // The end of the text ends the loop as a failure of its own kind.
    unsigned long last = ERR_peek_last_error();
    if (ERR_GET_REASON(last) == PEM_R_NO_START_LINE) ERR_clear_error();
    return certificates;
}

Fingerprint FingerprintOf(X509* certificate) {
    Fingerprint fingerprint{};
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), fingerprint.data(), &length);
    return fingerprint;
}

std::string SubjectOf(X509* certificate) {
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
    char* text = nullptr;
    long length = BIO_get_mem_data(bio.get(), &text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// Decides for a sender's certificate: pinned by its fingerprint, or
// chained to one of the CAs. Replaces the library's chain check, which
// alone would refuse a pinned self-signed certificate.
int VerifySender(X509_STORE_CTX* store, void* argument) {
    const auto& rules = *static_cast<const TlsSenderRules*>(argument);
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    if (certificate != nullptr && !rules.fingerprints.empty()) {
        Fingerprint fingerprint = FingerprintOf(certificate);
        if (std::find(rules.fingerprints.begin(), rules.fingerprints.end(), fingerprint) != rules.fingerprints.end()) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
    }
    if (rules.haveCa && X509_verify_cert(store) > 0) return 1;
    if (!rules.haveCa) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

void AddCas(SSL_CTX* context, const std::string& caPem) {
    std::vector<X509Pointer> cas = CertificatesOf(caPem);
    if (cas.empty()) {
        std::string failure = LibraryFailure();
        throw TlsError(TlsError::Kind::NoCaCertificate, failure);
    }
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    OPENSSL_STACK* names = OPENSSL_sk_new_null();
    for (const X509Pointer& ca : cas) {
        X509_STORE_add_cert(store, ca.get());  // takes its own reference
        if (names != nullptr) {
            if (X509_NAME* name = X509_NAME_dup(X509_get_subject_name(ca.get()))) OPENSSL_sk_push(names, name);
        }
    }
    ERR_clear_error();  // a CA named twice in the file is no failure
    // The sender is told which CAs count, so that it picks the right
    // certificate where it has several.
    if (names != nullptr) SSL_CTX_set_client_CA_list(context, reinterpret_cast<STACK_OF(X509_NAME)*>(names));
}

}  // namespace

std::string ReadTlsFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        int number = errno;
        if (number == ENOENT || number == ENOTDIR) throw TlsError(TlsError::Kind::FileMissing);
        throw TlsError(TlsError::Kind::FileUnreadable, std::strerror(number));
    }
    std::string text;
    char chunk[4096];
    std::size_t length;
    while ((length = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, length);
        if (text.size() > static_cast<std::size_t>(MostTlsFileBytes)) {
            std::fclose(file);
            throw TlsError(TlsError::Kind::FileUnreadable, "larger than 1 MiB");
        }
    }
    int number = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (number != 0) throw TlsError(TlsError::Kind::FileUnreadable, std::strerror(number));
    return text;
}

namespace {

// The context for a certificate, its chain and its key, with the CAs of
// the senders' rules.
ContextPointer MakeContext(X509* certificate, const std::vector<X509Pointer>& chain, EVP_PKEY* key,
                           const TlsSenderRules& rules) {
    ContextPointer context(SSL_CTX_new(TLS_server_method()));
    if (!context) throw TlsError(TlsError::Kind::Failed, LibraryFailure());
    SSL_CTX* raw = context.get();
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION);
    // A sender that drops the connection without close_notify still has
    // its records read; renegotiation only costs us work at a peer's will.
    SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Buffers go while a connection is quiet; records are read ahead in
    // one receive where they have arrived together.
    SSL_CTX_set_mode(raw, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_read_ahead(raw, 1);
    // No sessions kept for resumption: nothing grows with the senders,
    // and a renewed certificate is never bypassed by an older session.
    SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(raw, 0);
    SSL_CTX_set_options(raw, SSL_OP_NO_TICKET);
    if (SSL_CTX_use_certificate(raw, certificate) != 1) throw TlsError(TlsError::Kind::BadCertificate, LibraryFailure());
    for (const X509Pointer& link : chain) {
        if (SSL_CTX_add1_chain_cert(raw, link.get()) != 1) {
            throw TlsError(TlsError::Kind::BadCertificate, LibraryFailure());
        }
    }
    if (SSL_CTX_use_PrivateKey(raw, key) != 1 || SSL_CTX_check_private_key(raw) != 1) {
        throw TlsError(TlsError::Kind::KeyMismatch, LibraryFailure());
    }
    if (rules.haveCa) AddCas(raw, rules.caPem);
    return context;
}

// With rules, a sender must show a certificate that passes them. `rules`
// lives in the context object, which every connection made with it holds.
void AskSenders(SSL_CTX* context, const TlsSenderRules& rules) {
    if (!rules.haveCa && rules.fingerprints.empty()) return;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(context, VerifySender, const_cast<TlsSenderRules*>(&rules));
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::shared_ptr<const TlsServerContext> TlsServerContext::Load(const std::string& pem, const TlsSenderRules& senders) {
    if (!Contains(pem, "-----BEGIN CERTIFICATE-----") && !Contains(pem, "-----BEGIN TRUSTED CERTIFICATE-----")) {
        throw TlsError(TlsError::Kind::NoCertificate);
    }
    std::vector<X509Pointer> certificates = CertificatesOf(pem);
    if (certificates.empty()) throw TlsError(TlsError::Kind::BadCertificate, LibraryFailure());
    if (!Contains(pem, "PRIVATE KEY-----")) throw TlsError(TlsError::Kind::NoKey);
    if (Contains(pem, "-----BEGIN ENCRYPTED PRIVATE KEY-----") || Contains(pem, "Proc-Type: 4,ENCRYPTED")) {
        throw TlsError(TlsError::Kind::EncryptedKey);
    }
    BioPointer bio = MemoryOf(pem);
    ERR_clear_error();
    KeyPointer key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!key) throw TlsError(TlsError::Kind::BadKey, LibraryFailure());
    X509* leaf = certificates.front().get();
    ERR_clear_error();
    if (X509_check_private_key(leaf, key.get()) != 1) throw TlsError(TlsError::Kind::KeyMismatch, LibraryFailure());
    std::vector<X509Pointer> chain(std::make_move_iterator(certificates.begin() + 1),
                                   std::make_move_iterator(certificates.end()));

    std::shared_ptr<TlsServerContext> made(new TlsServerContext());
    made->senders_ = senders;
    ContextPointer context = MakeContext(leaf, chain, key.get(), made->senders_);
    made->fingerprint_ = FingerprintOf(leaf);
    AskSenders(context.get(), made->senders_);
    made->handle_ = context.release();
    return made;
}

std::shared_ptr<const TlsServerContext> TlsServerContext::SelfSigned(const std::string& host,
                                                                     const TlsSenderRules& senders) {
    KeyPointer key(EVP_EC_gen("P-256"));
    if (!key) throw TlsError(TlsError::Kind::Failed, LibraryFailure());
    X509Pointer certificate(X509_new());
    if (!certificate) throw std::bad_alloc();
    X509* raw = certificate.get();
    X509_set_version(raw, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(raw));
    BN_free(number);
    // A day back for senders whose clocks lag; ten years ahead, as a pin
    // does not expire with the calendar.
    X509_gmtime_adj(X509_getm_notBefore(raw), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(raw), 10L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(raw);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(raw, name);
    X509_set_pubkey(raw, key.get());
    X509V3_CTX extensions;
    X509V3_set_ctx_nodb(&extensions);
    X509V3_set_ctx(&extensions, raw, raw, nullptr, nullptr, 0);
    const std::string alternative = "DNS:" + host;
    for (const auto& [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, alternative},
                                     std::pair<int, std::string>{NID_basic_constraints, "critical,CA:FALSE"}}) {
        if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &extensions, nid, value.c_str())) {
            X509_add_ext(raw, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
    ERR_clear_error();  // a host name that no DNS name can hold keeps its CN alone
    if (X509_sign(raw, key.get(), EVP_sha256()) == 0) throw TlsError(TlsError::Kind::Failed, LibraryFailure());

    std::shared_ptr<TlsServerContext> made(new TlsServerContext());
    made->senders_ = senders;
    ContextPointer context = MakeContext(raw, {}, key.get(), made->senders_);
    made->fingerprint_ = FingerprintOf(raw);
    AskSenders(context.get(), made->senders_);
    made->handle_ = context.release();
    return made;
}

TlsServerContext::~TlsServerContext() {
    if (handle_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(handle_));
}

// ---- one connection ---------------------------------------------------------

TlsConnection::TlsConnection(std::shared_ptr<const TlsServerContext> context, Socket& socket)
    : context_(std::move(context)), socket_(socket) {
    tls_system::MakeNonBlocking(socket_);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_->Handle()));
    if (ssl == nullptr) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    // A Windows SOCKET is a small number too, which OpenSSL takes as an int.
    SSL_set_fd(ssl, static_cast<int>(socket_.Handle()));
    handle_ = ssl;
}

TlsConnection::~TlsConnection() { SSL_free(Ssl(handle_)); }

bool TlsConnection::WaitForSocket(bool forWriting, const std::chrono::steady_clock::time_point* deadline) {
    // A shut receiving side wakes a wait for bytes at once, but not a wait
    // for room to send, which a peer that reads nothing keeps full: that
    // wait looks again every so often, and ends once the stop has shut it.
    constexpr int WriteLook = 200;  // milliseconds
    for (;;) {
        int timeout = forWriting ? WriteLook : -1;
        if (deadline != nullptr) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            timeout = static_cast<int>(std::min<long long>(left.count(), timeout < 0 ? INT_MAX : timeout));
        }
        if (tls_system::WaitOnce(socket_, forWriting, timeout)) return true;
        if (socket_.ReceivingShut() || !socket_.IsOpen()) return true;
    }
}

TlsHandshake TlsConnection::Handshake(std::chrono::steady_clock::time_point deadline) {
    SSL* ssl = Ssl(handle_);
    TlsHandshake outcome;
    for (;;) {
        ERR_clear_error();
        tls_system::ClearSocketFailure();
        int result = SSL_accept(ssl);
        if (result == 1) {
            outcome.done = true;
            break;
        }
        int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (socket_.IsOpen() && !socket_.ReceivingShut() &&
                WaitForSocket(error == SSL_ERROR_WANT_WRITE, &deadline)) {
                continue;
            }
            outcome.timedOut = socket_.IsOpen() && !socket_.ReceivingShut();
            outcome.failure = outcome.timedOut ? "handshake timed out" : "connection closed";
            break;
        }
        long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            outcome.failure = X509_verify_cert_error_string(verified);
            ERR_clear_error();
        } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
            int number = tls_system::SocketFailure();
            outcome.failure = LibraryFailure();
            if (outcome.failure.empty()) {
                outcome.failure = number != 0 ? SocketError(number).Description() : "connection closed";
            }
        } else {
            outcome.failure = LibraryFailure();
            if (outcome.failure.empty()) outcome.failure = "handshake failed";
        }
        break;
    }
    if (outcome.done) {
        outcome.version = SSL_get_version(ssl);
        outcome.cipher = SSL_get_cipher_name(ssl);
    }
    if (X509* sender = SSL_get0_peer_certificate(ssl)) {
        outcome.senderCertificate = true;
        outcome.senderSubject = SubjectOf(sender);
        outcome.senderFingerprint = FingerprintOf(sender);
    }
    return outcome;
}

void TlsConnection::AnswerClose() {
    SSL* ssl = Ssl(handle_);
    // Only a sender that said close_notify is answered; one that merely
    // went has nobody left to hear it.
    if ((SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0 && (SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) == 0) {
        ERR_clear_error();
        (void)SSL_shutdown(ssl);
        ERR_clear_error();
    }
}

std::size_t TlsConnection::Receive(char* buffer, std::size_t capacity) {
    for (;;) {
        std::size_t received = 0;
        if (ReceiveArrived(buffer, capacity, received)) return received;
        // Whatever the library holds now is part of a record: only the
        // socket can bring the rest.
        (void)WaitForSocket(false, nullptr);
    }
}

bool TlsConnection::ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received) {
    SSL* ssl = Ssl(handle_);
    received = 0;
    if (failure_) throw *failure_;
    // As many records as have arrived and fit: a fast stream's lines come
    // in receives as large as a plain connection's, so in as few groups.
    // Nothing that has arrived waits for a record still on its way, and
    // what was read before a failure comes out before the failure.
    for (;;) {
        if (closed_ || socket_.ReceivingShut() || !socket_.IsOpen()) return true;
        ERR_clear_error();
        tls_system::ClearSocketFailure();
        std::size_t read = 0;
        if (SSL_read_ex(ssl, buffer + received, capacity - received, &read) == 1) {
            received += read;
            if (received == capacity) return true;
            continue;
        }
        int error = SSL_get_error(ssl, 0);
        switch (error) {
            case SSL_ERROR_WANT_READ:
                return received > 0;
            case SSL_ERROR_WANT_WRITE:
                if (received > 0) return true;
                // The library answers something of the sender's (a key
                // update) before it reads on.
                (void)WaitForSocket(true, nullptr);
                continue;
            case SSL_ERROR_ZERO_RETURN:
                // What came before the close is this receive's; the next gives 0.
                AnswerClose();
                closed_ = true;
                return true;
            case SSL_ERROR_SYSCALL: {
                int number = tls_system::SocketFailure();
                if (tls_system::Interrupted(number)) continue;
                std::string failure = LibraryFailure();
                failure_.emplace(TlsError::Kind::Failed, !failure.empty() ? failure
                                                         : number != 0    ? SocketError(number).Description()
                                                                          : "connection lost");
                break;
            }
            default:
                failure_.emplace(TlsError::Kind::Failed, LibraryFailure());
                break;
        }
        if (received > 0) return true;
        throw *failure_;
    }
}

bool TlsConnection::WaitForBytes() {
    if (closed_ || socket_.ReceivingShut() || !socket_.IsOpen()) return false;
    // Called after a look that found no whole record: what the library
    // holds beyond decrypted bytes is part of one, and waits for the socket.
    if (SSL_pending(Ssl(handle_)) > 0) return true;
    (void)WaitForSocket(false, nullptr);
    return !socket_.ReceivingShut() && socket_.IsOpen();
}

}  // namespace platform
