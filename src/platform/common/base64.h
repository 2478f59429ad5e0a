// Base64 in the standard and the URL-safe alphabets, "=" padded (libsodium's codec).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pq::platform {

enum class Base64 { Standard, UrlSafe };

// The whole text decoded, or nullopt when it is not Base64 of the alphabet. With
// skip_whitespace, spaces, tabs and line ends anywhere in it are passed over.
std::optional<std::string> base64_decode(std::string_view text, Base64 alphabet = Base64::Standard,
                                         bool skip_whitespace = false);
std::string base64_encode(std::string_view bytes, Base64 alphabet = Base64::Standard);

}  // namespace pq::platform
