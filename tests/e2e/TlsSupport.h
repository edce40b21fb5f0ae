// What the TLS tests share: certificates made with the openssl program for
// the test run, and the Python sender (tls_client.py) as a program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/Receiver.h"

namespace e2e {

// PEM files (certificate and key together where a party needs both), made
// once per test program in a directory that goes at its end.
struct TestCertificates {
    std::string ca;              // the CA's certificate
    std::string foreignCa;       // another CA's certificate
    std::string server;          // the receiver's, signed by the CA, with its key
    std::string serverRenewed;   // another of the same, for a renewal
    std::string client;          // a sender's, signed by the CA, with its key
    std::string foreignClient;   // a sender's, signed by a CA of its own
    std::string selfSigned;      // a sender's self-signed one, with its key
    std::string otherSelfSigned;
    std::string foreignKey;      // a key alone, of none of the certificates
    // "SHA-256:AB:..." as the receiver names them.
    std::string serverFingerprint;
    std::string serverRenewedFingerprint;
    std::string selfSignedFingerprint;
};
// Null, after failing the test, when they cannot be made.
const TestCertificates* Certificates();

// Whether python3 and openssl are there; the TLS tests skip without them.
bool TlsToolsInstalled();
inline constexpr const char* kTlsToolsMissing = "python3 or openssl is not installed";

// Skips the test where TLS or its tools are missing; returns from it,
// failed, when the certificates cannot be made.
#define REQUIRE_TLS_TOOLS()                                         \
    do {                                                            \
        if (!TlsToolsInstalled()) GTEST_SKIP() << kTlsToolsMissing; \
        if (Certificates() == nullptr) return;                      \
    } while (false)

// The options that run tls_client.py against `port` with `arguments`.
ChildOptions TlsClient(std::uint16_t port, std::vector<std::string> arguments);
// Runs it to its end: success when it ends with `code`; `output` gets
// what it printed.
::testing::AssertionResult RanTlsClient(std::uint16_t port, std::vector<std::string> arguments, int code = 0,
                                        std::string* output = nullptr);
// The client's own port, from its "local_port=" line; 0 when it has none.
std::uint16_t ClientPort(const std::string& output);

// The fingerprint in the receiver's "  >>TLS-Zertifikat SHA-256:..." line;
// empty when there is none.
std::string NamedFingerprint(const std::string& console);

// Gives the file at `path` (as the receiver takes it) the new `content` as
// renewal tools do: a new file beside it, moved over it.
void ReplaceFile(const std::string& path, const std::string& content);

// The standard output of a program run to its end.
std::string OutputOf(const std::string& program, std::vector<std::string> arguments);

}  // namespace e2e
