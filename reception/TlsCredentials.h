// The TLS listener's certificate and the senders' rules, from the
// operator's files (or made at start with "auto"), and their renewal:
// a file that changes on disk is loaded again, and the connections
// accepted from then on use it; those open keep theirs.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Tls.h"

// A TLS file or setting that does not load at start; the text names the
// file and the cause.
class ETlsError : public Exception {
public:
    using Exception::Exception;
    const char* KindName() const noexcept override { return "ETlsError"; }
};

struct TlsSettings {
    // The PEM file of the certificate, its chain and its key, or "auto"
    // (any case) for a self-signed certificate made at start.
    std::string certificateFile;
    // -tlsca; empty: no CA.
    std::string caFile;
    // -tlspeer.
    std::vector<platform::Fingerprint> fingerprints;
};

// The value of -tls that makes a certificate at start.
bool IsAutomaticCertificate(const std::string& value);

class TlsCredentials {
public:
    // How often the files are looked at. A change is loaded once two looks
    // in a row have found the same: a file still being written is not
    // taken half way, and a renewal is in use within two intervals.
    static constexpr std::chrono::seconds LookInterval{1};

    // Loads the files. Throws ETlsError naming the file and the cause.
    explicit TlsCredentials(TlsSettings settings);
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // What a connection accepted now is to use; from any thread.
    std::shared_ptr<const platform::TlsServerContext> Current() const;

    // The operator line that names the certificate in use.
    std::string CertificateLine() const;

    // From the timer (one thread at a time): looks at the files, and
    // loads a change that has stayed since the last look. Gives the
    // operator line to tell: the new certificate's, or once for a changed
    // file that does not load (the last good certificate stays); empty
    // when there is nothing to tell.
    std::string LookForRenewal();

private:
    // What the files hold, or why they cannot be read.
    struct Look {
        std::string certificate;
        std::string ca;
        std::string failure;
        bool operator==(const Look&) const = default;
    };
    Look LookAtFiles() const;
    // The context of what a look found. Throws ETlsError.
    std::shared_ptr<const platform::TlsServerContext> Load(const Look& look) const;

    const TlsSettings settings_;
    const bool automatic_;
    // Guards current_: the accepting thread takes it, the timer replaces it.
    mutable std::mutex lock_;
    std::shared_ptr<const platform::TlsServerContext> current_;
    // The timer's own.
    Look loaded_;
    std::optional<Look> lastLook_;
    std::optional<Look> failed_;
};
