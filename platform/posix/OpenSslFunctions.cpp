#include "platform/openssl/OpenSslFunctions.h"

#include <dlfcn.h>

#include <string>

#include "platform/Tls.h"

namespace platform::openssl {
namespace {

Functions Load() {
    // Held to the end of the process: contexts and connections use it.
    void* library = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        throw TlsError(TlsError::Kind::NotAvailable, why != nullptr ? why : "libssl.so.3 not found");
    }
    Functions functions;
    std::string missing;
#define QDSYSLOG_OPENSSL_LOOKUP(name)                                                          \
    functions.name = reinterpret_cast<decltype(functions.name)>(::dlsym(library, #name));     \
    if (functions.name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(#name);
    QDSYSLOG_OPENSSL_FUNCTIONS(QDSYSLOG_OPENSSL_LOOKUP)
#undef QDSYSLOG_OPENSSL_LOOKUP
    if (!missing.empty()) throw TlsError(TlsError::Kind::NotAvailable, "libssl.so.3 lacks " + missing);
    return functions;
}

}  // namespace

const Functions& Loaded() {
    static const Functions functions = Load();
    return functions;
}

}  // namespace platform::openssl
