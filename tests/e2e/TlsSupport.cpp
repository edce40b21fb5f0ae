#include "tests/e2e/TlsSupport.h"

#include <fstream>
#include <memory>
#include <regex>

namespace e2e {
namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kOpenssl = "/usr/bin/openssl";

bool Openssl(std::vector<std::string> arguments) {
    ::testing::AssertionResult ran = Ran(kOpenssl, std::move(arguments));
    EXPECT_TRUE(ran);
    return static_cast<bool>(ran);
}

// A P-256 key and a certificate for `name`: self-signed without `issuer`.
bool MakeCertificate(const std::filesystem::path& directory, const std::string& name, const std::string& subject,
                     const std::string& issuer = {}) {
    const std::string base = (directory / name).string();
    if (issuer.empty()) {
        return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                        base + ".key", "-out", base + ".crt", "-subj", subject, "-days", "30"});
    }
    const std::string ca = (directory / issuer).string();
    return Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", base + ".key",
                    "-out", base + ".csr", "-subj", subject}) &&
           Openssl({"x509", "-req", "-in", base + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
                    "-CAcreateserial", "-out", base + ".crt", "-days", "30"});
}

// The certificate and its key in one file, as -tls and the sender take them.
std::string Together(const std::filesystem::path& directory, const std::string& name) {
    const std::string base = (directory / name).string();
    std::ofstream(base + ".pem", std::ios::binary) << ReadFile(base + ".crt") << ReadFile(base + ".key");
    return base + ".pem";
}

std::string FingerprintOf(const std::string& certificate) {
    // "sha256 Fingerprint=AB:CD:..." (older versions: "SHA256 Fingerprint=")
    std::string output = OutputOf(kOpenssl, {"x509", "-in", certificate, "-noout", "-fingerprint", "-sha256"});
    std::size_t equals = output.find('=');
    if (equals == std::string::npos) return {};
    std::string pairs = output.substr(equals + 1);
    while (!pairs.empty() && (pairs.back() == '\n' || pairs.back() == '\r')) pairs.pop_back();
    return "SHA-256:" + pairs;
}

std::unique_ptr<TestCertificates> Make(const std::filesystem::path& directory) {
    auto made = std::make_unique<TestCertificates>();
    bool ok = MakeCertificate(directory, "ca", "/CN=qdsyslog32 Test-CA") &&
              MakeCertificate(directory, "foreign-ca", "/CN=Fremde CA") &&
              MakeCertificate(directory, "server", "/CN=localhost", "ca") &&
              MakeCertificate(directory, "renewed", "/CN=localhost/O=erneuert", "ca") &&
              MakeCertificate(directory, "client", "/CN=sender.example", "ca") &&
              MakeCertificate(directory, "foreign", "/CN=fremder.example", "foreign-ca") &&
              MakeCertificate(directory, "self", "/CN=selbst.example") &&
              MakeCertificate(directory, "other", "/CN=anderer.example");
    if (!ok) return nullptr;
    made->ca = (directory / "ca.crt").string();
    made->foreignCa = (directory / "foreign-ca.crt").string();
    made->server = Together(directory, "server");
    made->serverRenewed = Together(directory, "renewed");
    made->client = Together(directory, "client");
    made->foreignClient = Together(directory, "foreign");
    made->selfSigned = Together(directory, "self");
    made->otherSelfSigned = Together(directory, "other");
    made->foreignKey = (directory / "other.key").string();
    made->serverFingerprint = FingerprintOf((directory / "server.crt").string());
    made->serverRenewedFingerprint = FingerprintOf((directory / "renewed.crt").string());
    made->selfSignedFingerprint = FingerprintOf((directory / "self.crt").string());
    return made;
}

}  // namespace

const TestCertificates* Certificates() {
    static TempDir directory;
    static std::unique_ptr<TestCertificates> made = Make(directory.Path());
    if (!made) ADD_FAILURE() << "the test certificates could not be made";
    return made.get();
}

bool TlsToolsInstalled() { return Installed(kPython) && Installed(kOpenssl); }

ChildOptions TlsClient(std::uint16_t port, std::vector<std::string> arguments) {
    ChildOptions options;
    options.program = kPython;
    options.arguments = {QDSYSLOG_E2E_DIR "/tls_client.py", "--port", std::to_string(port)};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return options;
}

::testing::AssertionResult RanTlsClient(std::uint16_t port, std::vector<std::string> arguments, int code,
                                        std::string* output) {
    ChildProcess client(TlsClient(port, arguments));
    ExitResult exit = client.WaitForExit(kWait);
    if (output != nullptr) *output = client.Output();
    if (exit == ExitResult::Code(code)) return ::testing::AssertionSuccess();
    std::string shown;
    for (const auto& argument : arguments) shown += " " + argument;
    return ::testing::AssertionFailure() << "tls_client.py" << shown << " ended with " << exit << ", not " << code
                                         << "; its output: \"" << client.Output() << "\"";
}

std::uint16_t ClientPort(const std::string& output) {
    std::size_t at = output.find("local_port=");
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoul(output.substr(at + 11)));
}

std::string NamedFingerprint(const std::string& console) {
    static const std::regex line("  >>TLS-Zertifikat (SHA-256:(?:[0-9A-F]{2}:){31}[0-9A-F]{2})\r\n");
    std::smatch match;
    return std::regex_search(console, match, line) ? match[1].str() : std::string();
}

void ReplaceFile(const std::string& path, const std::string& content) {
    std::ofstream(DiskPath(path + ".neu"), std::ios::binary) << content;
    std::filesystem::rename(DiskPath(path + ".neu"), DiskPath(path));
}

std::string OutputOf(const std::string& program, std::vector<std::string> arguments) {
    ChildOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    ChildProcess process(options);
    EXPECT_EQ(process.WaitForExit(kWait), ExitResult::Code(0)) << program;
    return process.Output();
}

}  // namespace e2e
