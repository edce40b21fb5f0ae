// The table of OpenSSL's functions that the TLS layer calls: taken from
// libssl.so.3 (and the libcrypto it brings) on POSIX, from
// libssl-3-x64.dll and libcrypto-3-x64.dll beside the program on Windows,
// at the first TLS setting rather than linked. A receiver without -tls
// never maps the libraries, whose relocated pages alone would add more
// than a megabyte to its idle size, and runs without them. Each system's
// OpenSslFunctions.cpp opens them.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#define QDSYSLOG_OPENSSL_FUNCTIONS(X)                                                                       \
    X(BIO_ctrl) X(BIO_free_all) X(BIO_new) X(BIO_new_mem_buf) X(BIO_s_mem)                                  \
    X(BN_bin2bn) X(BN_free) X(BN_to_ASN1_INTEGER)                                                           \
    X(ERR_clear_error) X(ERR_error_string_n) X(ERR_peek_last_error) X(ERR_reason_error_string)              \
    X(EVP_PKEY_Q_keygen) X(EVP_PKEY_free) X(EVP_sha256)                                                     \
    X(OPENSSL_sk_new_null) X(OPENSSL_sk_push)                                                               \
    X(PEM_read_bio_PrivateKey) X(PEM_read_bio_X509) X(RAND_bytes)                                           \
    X(SSL_CIPHER_get_name) X(SSL_CTX_check_private_key) X(SSL_CTX_ctrl) X(SSL_CTX_free)                     \
    X(SSL_CTX_get_cert_store) X(SSL_CTX_new) X(SSL_CTX_set_cert_verify_callback)                            \
    X(SSL_CTX_set_client_CA_list) X(SSL_CTX_set_num_tickets) X(SSL_CTX_set_options)                         \
    X(SSL_CTX_set_verify) X(SSL_CTX_use_PrivateKey) X(SSL_CTX_use_certificate)    \
    X(SSL_accept) X(SSL_free) X(SSL_get0_peer_certificate) X(SSL_get_current_cipher) X(SSL_get_error)       \
    X(SSL_get_shutdown) X(SSL_get_verify_result) X(SSL_get_version) X(SSL_new) X(SSL_pending)               \
    X(SSL_read_ex) X(SSL_set_fd) X(SSL_shutdown) X(TLS_server_method)                                       \
    X(X509V3_EXT_conf_nid) X(X509V3_set_ctx) X(X509_EXTENSION_free) X(X509_NAME_add_entry_by_txt)           \
    X(X509_NAME_dup) X(X509_NAME_print_ex) X(X509_STORE_CTX_get0_cert) X(X509_STORE_CTX_set_error)          \
    X(X509_STORE_add_cert) X(X509_add_ext) X(X509_check_private_key) X(X509_digest) X(X509_free)            \
    X(X509_get_serialNumber) X(X509_get_subject_name) X(X509_getm_notAfter) X(X509_getm_notBefore)          \
    X(X509_gmtime_adj) X(X509_new) X(X509_set_issuer_name) X(X509_set_pubkey) X(X509_set_version)           \
    X(X509_sign) X(X509_verify_cert) X(X509_verify_cert_error_string)

namespace platform::openssl {

struct Functions {
#define QDSYSLOG_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
    QDSYSLOG_OPENSSL_FUNCTIONS(QDSYSLOG_OPENSSL_MEMBER)
#undef QDSYSLOG_OPENSSL_MEMBER
};

// The table, the libraries opened at the first call (thread-safe). Throws
// TlsError NotAvailable, with the loader's text, where a library or one of
// its functions is missing.
const Functions& Loaded();

// Each system's own, for Loaded: opens the libraries for the rest of the
// process (throwing as Loaded does), then finds a function in them (null
// where none is), and names the library for the operator.
using AnyFunction = void (*)();
void OpenLibraries();
AnyFunction FindFunction(const char* name);
const char* LibraryName();

}  // namespace platform::openssl

