/*
 * Wraps libsodium's codec so that callers pass and get whole strings; both directions size a
 * buffer first and cut it to the real length afterwards.
 */
#include "platform/common/base64.h"

#include <sodium.h>

#include <algorithm>

namespace pq::platform {
namespace {

int variant(Base64 alphabet) {
  return alphabet == Base64::UrlSafe ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_ORIGINAL;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text, Base64 alphabet, bool skip_whitespace) {
  // libsodium 1.0.18 reads every byte above 0x7F as the digit "/".
  if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  // Room for every full group of four plus a partial one: 8 characters get 9 bytes and decode to
  // at most 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // With no end pointer given, libsodium fails on text left over after the Base64 instead of
  // stopping there.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        skip_whitespace ? " \t\r\n" : nullptr, &length, nullptr, variant(alphabet)) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string base64_encode(std::string_view bytes, Base64 alphabet) {
  // The length counts a NUL: 3 bytes give 5, cut to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant(alphabet)), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant(alphabet));
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace pq::platform
