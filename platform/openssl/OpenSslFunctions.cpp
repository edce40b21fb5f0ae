#include "platform/openssl/OpenSslFunctions.h"

#include <string>

#include "platform/Tls.h"

namespace platform::openssl {
namespace {

Functions Load() {
    OpenLibraries();
    Functions functions;
    std::string missing;
#define QDSYSLOG_OPENSSL_LOOKUP(name)                                                          \
    functions.name = reinterpret_cast<decltype(functions.name)>(FindFunction(#name));         \
    if (functions.name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(#name);
    QDSYSLOG_OPENSSL_FUNCTIONS(QDSYSLOG_OPENSSL_LOOKUP)
#undef QDSYSLOG_OPENSSL_LOOKUP
    if (!missing.empty()) throw TlsError(TlsError::Kind::NotAvailable, LibraryName() + (" lacks " + missing));
    return functions;
}

}  // namespace

const Functions& Loaded() {
    static const Functions functions = Load();
    return functions;
}

}  // namespace platform::openssl
