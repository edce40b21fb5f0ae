#include "platform/openssl/OpenSslFunctions.h"

#include <dlfcn.h>

#include "platform/Tls.h"

namespace platform::openssl {
namespace {

// Held to the end of the process: contexts and connections use it. Its
// own dependency, libcrypto, comes with it, and dlsym finds its functions
// through it.
void* library = nullptr;

}  // namespace

const char* LibraryName() { return "libssl.so.3"; }

void OpenLibraries() {
    library = ::dlopen(LibraryName(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        throw TlsError(TlsError::Kind::NotAvailable, why != nullptr ? why : "libssl.so.3 not found");
    }
}

AnyFunction FindFunction(const char* name) { return reinterpret_cast<AnyFunction>(::dlsym(library, name)); }

}  // namespace platform::openssl
