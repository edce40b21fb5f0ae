/*
 * Loads the listener's certificate and CA file into a shared server context and replaces it when
 * the files change. LookAtFiles reads the files into a Look, Load makes a context of it, and
 * Current hands that to new connections. The constructor does this once and throws on failure;
 * LookForRenewal repeats it from the timer and keeps the old context on failure. Looks are
 * compared by content, failure text included, and only current_ is shared between threads under
 * the lock.
 */
#include "reception/TlsCredentials.h"

#include <cctype>
#include <utility>

#include "reception/TlsFingerprints.h"

namespace {

std::string WithDetail(const char* text, const std::string& detail) {
    return detail.empty() ? std::string(text) : std::string(text) + " (" + detail + ")";
}

// The cause of a failed load, as the operator reads it.
std::string CauseText(const platform::TlsError& error) {
    using Kind = platform::TlsError::Kind;
    // Failed leaves the switch for the general text below; the other kinds return their own.
    switch (error.WhatKind()) {
        case Kind::NotAvailable:
            // The detail names the library that did not load, and why.
            if (error.Detail().empty()) return "TLS ist in diesem Build nicht verfügbar";
            return WithDetail("TLS ist nicht verfügbar: OpenSSL 3 lässt sich nicht laden", error.Detail());
        case Kind::FileMissing: return "Datei nicht gefunden";
        case Kind::FileUnreadable: return WithDetail("Datei nicht lesbar", error.Detail());
        case Kind::NoCertificate: return "kein Zertifikat in der Datei";
        case Kind::BadCertificate: return WithDetail("ungültiges Zertifikat", error.Detail());
        case Kind::NoKey: return "kein privater Schlüssel in der Datei";
        case Kind::EncryptedKey: return "der private Schlüssel ist verschlüsselt; nur ein unverschlüsselter wird geladen";
        case Kind::BadKey: return WithDetail("ungültiger privater Schlüssel", error.Detail());
        case Kind::KeyMismatch: return "der private Schlüssel gehört nicht zum Zertifikat";
        case Kind::NoCaCertificate: return WithDetail("kein gültiges CA-Zertifikat in der Datei", error.Detail());
        case Kind::Failed: break;
    }
    return WithDetail("TLS-Fehler", error.Detail());
}

// "TLS-Datei 'server.pem': Datei nicht gefunden"; TLS that is not there
// says so alone, whatever the file.
std::string FailureText(const char* what, const std::string& path, const platform::TlsError& error) {
    if (error.WhatKind() == platform::TlsError::Kind::NotAvailable) return CauseText(error);
    return std::string(what) + " '" + path + "': " + CauseText(error);
}

}  // namespace

bool IsAutomaticCertificate(const std::string& value) {
    // The value must match in full, so a file of that name can still be given as "./auto".
    if (value.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != "auto"[i]) return false;
    }
    return true;
}

// automatic_ is worked out from settings_, not from the parameter, which has been moved from by
// then; this relies on settings_ being declared first.
TlsCredentials::TlsCredentials(TlsSettings settings)
    : settings_(std::move(settings)), automatic_(IsAutomaticCertificate(settings_.certificateFile)) {
    Look look = LookAtFiles();
    if (!look.failure.empty()) throw ETlsError(look.failure);
    // No lock is needed yet, as no other thread knows the object. loaded_ is set only after Load
    // has succeeded, so that later looks at unchanged files find nothing to do.
    current_ = Load(look);
    loaded_ = std::move(look);
}

TlsCredentials::Look TlsCredentials::LookAtFiles() const {
    Look look;
    try {
        if (!automatic_) look.certificate = platform::ReadTlsFile(settings_.certificateFile);
    } catch (const platform::TlsError& error) {
        look.failure = FailureText("TLS-Datei", settings_.certificateFile, error);
        // The CA file is not read after this, so the look carries one failure at most.
        return look;
    }
    try {
        if (!settings_.caFile.empty()) look.ca = platform::ReadTlsFile(settings_.caFile);
    } catch (const platform::TlsError& error) {
        look.failure = FailureText("CA-Datei", settings_.caFile, error);
    }
    return look;
}

std::shared_ptr<const platform::TlsServerContext> TlsCredentials::Load(const Look& look) const {
    platform::TlsSenderRules rules;
    // Taken from the setting, not from the text: an empty CA file still counts as a CA that was
    // asked for.
    rules.haveCa = !settings_.caFile.empty();
    rules.caPem = look.ca;
    rules.fingerprints = settings_.fingerprints;
    try {
        if (automatic_) return platform::TlsServerContext::SelfSigned(platform::HostName(), rules);
        return platform::TlsServerContext::Load(look.certificate, rules);
    } catch (const platform::TlsError& error) {
        // Both files go into the same call, so the kind of error decides which of them the text
        // names.
        const bool ofCa = error.WhatKind() == platform::TlsError::Kind::NoCaCertificate;
        throw ETlsError(ofCa ? FailureText("CA-Datei", settings_.caFile, error)
                             : FailureText("TLS-Datei", settings_.certificateFile, error));
    }
}

std::shared_ptr<const platform::TlsServerContext> TlsCredentials::Current() const {
    // The caller gets its own share of the context, which stays alive for it after a renewal has
    // replaced current_.
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

std::string TlsCredentials::CertificateLine() const {
    // The share that Current() returns lives until the end of the statement, so a renewal
    // meanwhile cannot free the context under the fingerprint.
    return "  >>TLS-Zertifikat " + FingerprintText(Current()->OwnFingerprint());
}

std::string TlsCredentials::LookForRenewal() {
    // A certificate made at start and no CA leave no file to watch.
    if (automatic_ && settings_.caFile.empty()) return {};
    Look look = LookAtFiles();
    // With A loaded and B written, the first look at B differs from lastLook_ and only gets
    // remembered; the second finds B again and goes on to load it. A file missing for just one
    // look is passed over in the same way.
    const bool settled = lastLook_ && *lastLook_ == look;
    lastLook_ = look;
    // failed_ keeps a bad state from being told at every look; it is cleared only by a load that
    // succeeds.
    if (!settled || look == loaded_ || (failed_ && *failed_ == look)) return {};
    std::string failure = look.failure;
    if (failure.empty()) {
        try {
            std::shared_ptr<const platform::TlsServerContext> renewed = Load(look);
            {
                // Load has already run outside the lock, so an accepting thread waits for the
                // exchange of a pointer at most.
                std::lock_guard<std::mutex> guard(lock_);
                current_ = std::move(renewed);
            }
            loaded_ = std::move(look);
            failed_.reset();
            return "  >>TLS-Zertifikat neu geladen: " + FingerprintText(Current()->OwnFingerprint());
        } catch (const ETlsError& error) {
            failure = error.what();
        }
    }
    // `look` is still whole here: it is moved into loaded_ only after Load has returned.
    failed_ = std::move(look);
    return "  >>TLS-Zertifikat nicht neu geladen, das bisherige bleibt in Gebrauch: " + failure;
}
