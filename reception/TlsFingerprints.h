// Certificate fingerprints as operators write them: "SHA-256:" and 32
// hexadecimal pairs parted by colons, as the receiver names its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Tls.h"

// "SHA-256:AB:CD:..." with upper-case pairs.
std::string FingerprintText(const platform::Fingerprint& fingerprint);

// A comma-separated list of fingerprints, each 64 hexadecimal digits in
// either case, the pairs parted by colons or not, with "SHA-256:" or
// "SHA256:" before them or not; blanks around an entry are passed over.
// False, with the entry that does not parse in `bad`, for anything else,
// an empty list or an empty entry included.
bool ParseFingerprints(std::string_view list, std::vector<platform::Fingerprint>& fingerprints, std::string& bad);
