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

// Held to the end of the process: contexts and connections use them.
HMODULE crypto = nullptr;
HMODULE ssl = nullptr;

HMODULE Open(const char* name) {
    HMODULE library = ::LoadLibraryExA(name, nullptr, LibrarySearch);
    if (library == nullptr) {
        // The system's text for the number names no file: the name goes in front.
        throw TlsError(TlsError::Kind::NotAvailable,
                       std::string(name) + ": " + SocketError(static_cast<int>(::GetLastError())).Description());
    }
    return library;
}

}  // namespace

const char* LibraryName() { return "libssl-3-x64.dll"; }

void OpenLibraries() {
    // libcrypto first: a missing one is then named as itself, not as
    // libssl's failure to load.
    if (crypto == nullptr) crypto = Open("libcrypto-3-x64.dll");
    ssl = Open(LibraryName());
}

AnyFunction FindFunction(const char* name) {
    // Each DLL exports its own functions only; the SSL_ and TLS_ ones are libssl's.
    FARPROC found = ::GetProcAddress(ssl, name);
    if (found == nullptr) found = ::GetProcAddress(crypto, name);
    return reinterpret_cast<AnyFunction>(found);
}

}  // namespace platform::openssl
