#include "platform/openssl/OpenSslFunctions.h"

#include <string>

#include <windows.h>

#include "platform/Sockets.h"
#include "platform/Tls.h"

namespace platform::openssl {
namespace {

// Beside the program only, never from the current directory or PATH,
// where anyone could put a library of that name; what they need in turn
// (libcrypto, the system's DLLs) is looked for the same way.
constexpr DWORD LibrarySearch = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

HMODULE Open(const char* name) {
    // Held to the end of the process: contexts and connections use it.
    HMODULE library = ::LoadLibraryExA(name, nullptr, LibrarySearch);
    if (library == nullptr) {
        // The system's text for the number; it names no file, so the name goes in front.
        throw TlsError(TlsError::Kind::NotAvailable,
                       std::string(name) + ": " + SocketError(static_cast<int>(::GetLastError())).Description());
    }
    return library;
}

Functions Load() {
    // libcrypto first: a missing one is then named as itself, not as
    // libssl's failure to load.
    HMODULE crypto = Open("libcrypto-3-x64.dll");
    HMODULE ssl = Open("libssl-3-x64.dll");
    Functions functions;
    std::string missing;
    // Each DLL exports its own functions only; the SSL_ and TLS_ ones are libssl's.
#define QDSYSLOG_OPENSSL_LOOKUP(name)                                                                     \
    {                                                                                                     \
        FARPROC found = ::GetProcAddress(ssl, #name);                                                     \
        if (found == nullptr) found = ::GetProcAddress(crypto, #name);                                    \
        functions.name = reinterpret_cast<decltype(functions.name)>(reinterpret_cast<void (*)()>(found)); \
        if (found == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(#name);              \
    }
    QDSYSLOG_OPENSSL_FUNCTIONS(QDSYSLOG_OPENSSL_LOOKUP)
#undef QDSYSLOG_OPENSSL_LOOKUP
    if (!missing.empty()) throw TlsError(TlsError::Kind::NotAvailable, "libssl-3-x64.dll lacks " + missing);
    return functions;
}

}  // namespace

const Functions& Loaded() {
    static const Functions functions = Load();
    return functions;
}

}  // namespace platform::openssl
