/*
 * Checks that data was signed with the secret half of a given minisign key. Both texts are decoded
 * twice: the outer Base64 gives the lines of a minisign file, and the Base64 lines inside give raw
 * bytes that are cut at fixed offsets. The readers check the lengths on which the libsodium calls
 * rely. verify_minisign then compares the key ids, checks the signature of the data and last the
 * one over the trusted comment, and stops at the first failure.
 */
#include "platform/desktop/minisign.h"

#include <sodium.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/common/base64.h"

namespace pq::platform::updater {
namespace {

void ensure_sodium() {
  // A static local is initialized once, even with concurrent callers, so repeated calls are cheap.
  static const int ready = sodium_init();
  (void)ready;
}

Result<std::string> decode_base64(std::string_view text, const char* what) {
  auto bytes = base64_decode(text, Base64::Standard, true);
  if (!bytes) return fail(std::string(what) + " is not valid Base64");
  return std::move(*bytes);
}

// Carriage returns and blank lines at the end are dropped so that the readers can demand exact
// line counts. A blank line in the middle stays and fails the count.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string key_id_text(std::string_view id) {
  // minisign shows the little-endian key id as one hexadecimal number.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Starting from the last byte turns the bytes 34 12 into "1234".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    auto byte = static_cast<unsigned char>(*it);
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;

struct PublicKey {
  std::string key_id;
  std::string key;  // crypto_sign_PUBLICKEYBYTES
};

struct Signature {
  std::string algorithm;
  std::string key_id;
  std::string signature;  // crypto_sign_BYTES
  std::string trusted_comment;
  std::string global_signature;
};

Result<PublicKey> read_public_key(std::string_view base64) {
  auto text = decode_base64(base64, "the public key");
  if (!text) return fail(text.error());
  auto lines = text_lines(text.value());
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail("the public key is not a minisign public key");
  auto raw = decode_base64(lines[1], "the public key line");
  if (!raw) return fail(raw.error());
  const std::string& bytes = raw.value();
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The size is tested first, so the cuts
  // below stay in range.
  if (bytes.size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || bytes.compare(0, 2, "Ed") != 0) {
    return fail("the public key is not a minisign Ed25519 key");
  }
  return PublicKey{bytes.substr(2, kKeyIdBytes), bytes.substr(2 + kKeyIdBytes)};
}

Result<Signature> read_signature(std::string_view base64) {
  auto text = decode_base64(base64, "the signature");
  if (!text) return fail(text.error());
  auto lines = text_lines(text.value());
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the signature is not a minisign signature");
  }
  auto raw = decode_base64(lines[1], "the signature line");
  if (!raw) return fail(raw.error());
  const std::string& bytes = raw.value();
  if (bytes.size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return fail("the signature line has the wrong length");
  std::string algorithm = bytes.substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return fail("the signature uses an unknown algorithm");
  auto global = decode_base64(lines[3], "the global signature");
  if (!global) return fail(global.error());
  if (global.value().size() != crypto_sign_BYTES) return fail("the global signature has the wrong length");
  // The comment loses its prefix because the global signature covers only the text after it.
  return Signature{algorithm, bytes.substr(2, kKeyIdBytes), bytes.substr(2 + kKeyIdBytes),
                   lines[2].substr(kTrusted.size()), global.value()};
}

// libsodium is given no length for the signature or the key and reads 64 and 32 bytes, so callers
// must pass strings of those sizes.
bool ed25519_ok(const std::string& signature, std::string_view message, const std::string& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                             std::string_view public_key_base64) {
  ensure_sodium();
  auto key = read_public_key(public_key_base64);
  if (!key) return fail("signature verification failed: " + key.error());
  auto sig = read_signature(signature_base64);
  if (!sig) return fail("signature verification failed: " + sig.error());
  // The key id is a label that allows a clearer message; the proof comes from the signature checks
  // below.
  if (sig->key_id != key->key_id) {
    return fail("signature verification failed: the package was signed with another key (key id " +
                key_id_text(sig->key_id) + ", expected " + key_id_text(key->key_id) + ")");
  }
  bool valid;
  if (sig->algorithm == "ED") {
    // The "ED" form signs the 64-byte BLAKE2b hash of the data, so a shorter hash would not
    // verify. The "Ed" form signs the data itself.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    valid = ed25519_ok(sig->signature, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), key->key);
  } else {
    valid = ed25519_ok(sig->signature, data, key->key);
  }
  if (!valid) return fail("signature verification failed: the package does not match its signature");
  // The signed message is the 64 raw signature bytes followed by the comment text, which ties the
  // comment to this signature.
  if (!ed25519_ok(sig->global_signature, sig->signature + sig->trusted_comment, key->key)) {
    return fail("signature verification failed: the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace pq::platform::updater
