// Any bytes as an update package's minisign signature, as the package, or as the public
// key, checked against a real key pair and signatures made by the minisign program
// (`minisign -G -W`, `minisign -S` and `minisign -S -l` over kMessage).
//
// A signature verifies only when it says what one of the two real signatures says (the
// untrusted comment and the spacing of the Base64 text may differ), only for the signed
// package and only with the real key. Every refusal is worded as a verification failure.
//
// The first byte chooses what the rest is:
//   0 the Base64 text of a signature file (the feed's "signature")
//   1 a signature file itself
//   2 the package
//   3 the Base64 text of a public-key file (the build setting)
//   4 a public-key file itself
#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/updater.h"

namespace {

constexpr std::string_view kMessage = "Pelimor Qel 0.8.2 package\n";

constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key 26E58830500F692E\n"
    "RWQuaQ9QMIjlJl14jzldRQS0zwDkRPFRcz/bXW7y/kHxQZSLLcsj7L0s\n";

constexpr std::string_view kHashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQuaQ9QMIjlJiEx7WBJovDt6s+S7XvRETOUTjtBwsww4IQ/vrnZphZMs+rgjGF4SrT+1f5ah2KU4cfQDW42OotIqmz8X0dHWA4=\n"
    "trusted comment: timestamp:1700000000\tfile:pelimor-qel\n"
    "VZccoq2OP7rp4DepL2CelZzGfldylLnzAWotmtuByYWwyITliStWTl++G9dY70ZQd3XxkuqpfCVc0TyvSn5ZDA==\n";

constexpr std::string_view kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQuaQ9QMIjlJk72Sn2czZQ3zGiLdSKoc3k80MIWJDVb4mfWosrm7aS0kdIcsWUKNkifI2UYtzGVsk9AW3gaB12EFvpU/aCPuwg=\n"
    "trusted comment: timestamp:1700000000\tfile:pelimor-qel\n"
    "+CgDLzUh6LOBhRrI5hoirejeVIlIFpPPyWV55gN3RmIf9pEkksI7cjiA41TZHAqN01fZcU77HYhyjYZuepW4AQ==\n";

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "minisign fuzz fault: %s\n", what.c_str());
  std::abort();
}

std::string encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Blanks and line ends are skipped, as minisign's readers skip them; any other byte
// outside the alphabet makes it no Base64.
std::optional<std::string> decode(std::string_view text) {
  for (unsigned char c : text) {
    if (!std::isalnum(c) && !std::strchr("+/= \t\r\n", c)) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a minisign file: "\r" before a line end and empty lines at the end dropped.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Whether a signature file carries what `real` carries: signature, trusted comment and
// global signature; the untrusted comment is not signed.
bool says_the_same(std::string_view file, std::string_view real) {
  auto a = lines_of(file), b = lines_of(real);
  if (a.size() != 4) return false;
  return decode(a[1]) == decode(b[1]) && a[2] == b[2] && decode(a[3]) == decode(b[3]);
}

bool same_key(std::string_view file) {
  auto a = lines_of(file), b = lines_of(kPublicKey);
  return a.size() == 2 && decode(a[1]) == decode(b[1]);
}

bool verifies(std::string_view data, const std::string& signature, const std::string& key) {
  auto verified = pq::platform::updater::verify_minisign(data, signature, key);
  if (!verified && !verified.error().starts_with("signature verification failed: ")) {
    fault("a refusal worded otherwise: " + verified.error());
  }
  return static_cast<bool>(verified);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) fault("libsodium did not start");
  const std::string key = encode(kPublicKey);
  if (!verifies(kMessage, encode(kHashed), key) || !verifies(kMessage, encode(kLegacy), key)) {
    fault("the real signatures do not verify");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::string key = encode(kPublicKey);
  static const std::string hashed = encode(kHashed), legacy = encode(kLegacy);

  switch (data[0] % 5) {
    case 0:
    case 1: {
      const std::string signature = data[0] % 5 == 0 ? std::string(input) : encode(input);
      if (!verifies(kMessage, signature, key)) break;
      auto file = decode(signature);
      if (!file || (!says_the_same(*file, kHashed) && !says_the_same(*file, kLegacy))) {
        fault("another signature verified");
      }
      break;
    }
    case 2:
      if ((verifies(input, hashed, key) || verifies(input, legacy, key)) && input != kMessage) {
        fault("another package verified");
      }
      break;
    default: {
      const std::string other = data[0] % 5 == 3 ? std::string(input) : encode(input);
      if (!verifies(kMessage, hashed, other) && !verifies(kMessage, legacy, other)) break;
      auto file = decode(other);
      if (!file || !same_key(*file)) fault("another key verified");
      break;
    }
  }
  return 0;
}
