// minisign signatures, checked with libsodium. The signature and the public key are the
// Base64 texts of a minisign signature file and public-key file.
#pragma once

#include <string_view>

#include "base/result.h"

namespace pq::platform::updater {

// Checks a minisign signature (both the hashed "ED" and the legacy "Ed" form) of data,
// the key id, and the global signature over the signature and its trusted comment.
Result<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                             std::string_view public_key_base64);

}  // namespace pq::platform::updater
