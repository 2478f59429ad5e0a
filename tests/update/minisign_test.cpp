/*
 * Checks verify_minisign with signatures made on the spot by the minisign program, with a fixed
 * key and signature, and with the key built into the updater. Most cases start from a good
 * signature file, change one line of it with replace_line, wrap the result in Base64 again and
 * look at the error text. The text matters as much as the refusal, since it shows which check
 * stopped the input. Signature files are handled as four lines: untrusted comment, signature,
 * trusted comment and global signature, at indexes 0 to 3.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>

#include "platform/desktop/updater.h"
#include "support.h"
#include "update/updater_key.h"

namespace pq::platform::updater {
namespace {

using pq::testing::base64;
using pq::testing::MinisignKey;
using pq::testing::WithTwoKeys;

// The literal is split after \x7f because the E of ELF is a hex digit and would be read into the
// escape. 19 is 1 byte plus the 18 of "ELF package bytes\n", so with the filler the package has
// 3019 bytes.
const std::string kPackage = std::string(
                                 "\x7f"
                                 "ELF package bytes\n",
                                 19) +
                             std::string(3000, '\xab');

// Splits the text at newlines, passes one line without its newline through edit and joins all
// lines again. Each line gets a newline on output, so a last line that had none gains one. An
// index past the last line throws from at().
std::string replace_line(const std::string& file, size_t index, const std::function<std::string(std::string)>& edit) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    // On a last line without a newline, end is npos: substr above has already taken the rest, and
    // start moves to the end of the text to stop the loop.
    start = end == std::string::npos ? file.size() : end + 1;
  }
  lines.at(index) = edit(lines.at(index));
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Decodes the line, inverts the lowest bit of its last byte and encodes it again. The line stays
// valid Base64 of the same length, so a refusal comes from checking the signature and not from
// reading the text. The buffer is as long as the Base64 text, which is ample because four
// characters give at most three bytes.
std::string flip_last_byte(const std::string& base64_line) {
  std::string raw(base64_line.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), base64_line.data(), base64_line.size(),
                    nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  raw.resize(len);
  raw.back() ^= 1;
  return base64(raw);
}

// The key pairs are made once and shared by all tests of the suite, so a test may sign with them
// but must not replace them.
class Minisign : public WithTwoKeys {};

TEST_F(Minisign, AcceptsHashedAndLegacySignaturesOfTheKey) {
  EXPECT_TRUE(verify_minisign(kPackage, key->sign(kPackage), key->public_key()).ok());
  EXPECT_TRUE(verify_minisign(kPackage, key->sign(kPackage, true), key->public_key()).ok());
  EXPECT_TRUE(verify_minisign("", key->sign(""), key->public_key()).ok());
  // Only the untrusted comment line gets a carriage return here; no signature covers that line.
  std::string crlf = replace_line(key->signature_file(kPackage), 0, [](std::string l) { return l + "\r"; });
  EXPECT_TRUE(verify_minisign(kPackage, base64(crlf), key->public_key()).ok());
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign) {
  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    const char* error;
  };
  std::string tampered = kPackage;
  // Offset 100 lies in the filler, so 0xab becomes 0x8b and the length stays the same.
  tampered[100] ^= 0x20;
  const std::string sig = key->signature_file(kPackage);
  const std::string legacy = key->signature_file(kPackage, true);
  const Case cases[] = {
      {"tampered package", tampered, base64(sig), "does not match its signature"},
      {"tampered package, legacy signature", tampered, base64(legacy), "does not match its signature"},
      {"truncated package", kPackage.substr(0, kPackage.size() - 1), base64(sig), "does not match its signature"},
      {"another key", kPackage, other->sign(kPackage), "signed with another key"},
      {"altered trusted comment", kPackage, base64(replace_line(sig, 2, [](std::string l) { return l + " (edited)"; })),
       "trusted comment"},
      {"altered signature bytes", kPackage, base64(replace_line(sig, 1, flip_last_byte)),
       "does not match its signature"},
      {"altered global signature", kPackage, base64(replace_line(sig, 3, flip_last_byte)), "trusted comment"},
  };
  for (const auto& c : cases) {
    auto verdict = verify_minisign(c.data, c.signature, key->public_key());
    ASSERT_FALSE(verdict.ok()) << c.what;
    EXPECT_TRUE(verdict.error().starts_with("signature verification failed: ")) << verdict.error();
    EXPECT_NE(verdict.error().find(c.error), std::string::npos) << c.what << ": " << verdict.error();
  }
}

TEST_F(Minisign, SwitchingTheAlgorithmTagBreaksTheSignature) {
  // "ED" signs the BLAKE2b-512 hash, "Ed" the bytes: one tag read as the other must fail.
  for (bool legacy : {false, true}) {
    std::string file = key->signature_file(kPackage, legacy);
    std::string swapped = replace_line(file, 1, [](std::string line) {
      std::string raw(line.size(), '\0');
      size_t len = 0;
      sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), line.data(), line.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
      raw.resize(len);
      // Byte 1 is the second letter of the tag, so "ED" becomes "Ed" and the reverse; key number
      // and signature bytes stay as they were.
      raw[1] = raw[1] == 'D' ? 'd' : 'D';
      return base64(raw);
    });
    auto verdict = verify_minisign(kPackage, base64(swapped), key->public_key());
    EXPECT_FALSE(verdict.ok()) << (legacy ? "legacy" : "hashed");
  }
}

TEST_F(Minisign, MalformedSignaturesAndKeysAreErrorsNotCrashes) {
  const std::string sig = key->signature_file(kPackage);
  struct Case {
    const char* what;
    std::string signature;
    std::string key;
  };
  // In the case without trusted lines, the search text starts with a newline because "untrusted
  // comment: " also contains "trusted comment: ". The + 1 keeps that newline, which leaves two
  // complete lines. The short key line decodes to 5 bytes, where a whole one has 42: 2 of tag, 8
  // of key number and 32 of key.
  const Case cases[] = {
      {"signature not Base64", "not base64 at all!", key->public_key()},
      {"signature empty", "", key->public_key()},
      {"signature of plain text", base64("hello\n"), key->public_key()},
      {"signature without its trusted lines", base64(sig.substr(0, sig.find("\ntrusted comment: ") + 1)),
       key->public_key()},
      {"signature line too short", base64(replace_line(sig, 1, [](std::string) { return base64("ED1234"); })),
       key->public_key()},
      {"signature line not Base64", base64(replace_line(sig, 1, [](std::string) { return "@@@@"; })),
       key->public_key()},
      {"unknown algorithm",
       base64(replace_line(sig, 1,
                           [](std::string l) {
                             std::string raw(l.size(), '\0');
                             size_t len = 0;
                             sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), l.data(),
                                               l.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
                             raw.resize(len);
                             // The tag becomes "XD", which is neither of the two known ones, while
                             // the length stays right.
                             raw[0] = 'X';
                             return base64(raw);
                           })),
       key->public_key()},
      {"key not Base64", key->sign(kPackage), "%%%"},
      {"key empty", key->sign(kPackage), ""},
      {"key of one line", key->sign(kPackage), base64("untrusted comment: x\n")},
      {"key line too short", key->sign(kPackage), base64("untrusted comment: x\nRWQAAAA=\n")},
      {"signature given as key", key->sign(kPackage), key->sign(kPackage)},
  };
  for (const auto& c : cases) {
    auto verdict = verify_minisign(kPackage, c.signature, c.key);
    ASSERT_FALSE(verdict.ok()) << c.what;
    // The common prefix shows that the input was refused as an error result, whether the signature
    // or the key was malformed.
    EXPECT_TRUE(verdict.error().starts_with("signature verification failed: ")) << c.what << ": " << verdict.error();
  }
}

// A key and a signature made by the minisign program, with a "/" in the Base64 of both.
constexpr const char* kFixedPackage = "Pelimor Qel 0.8.2 package\n";
constexpr const char* kFixedKey =
    "untrusted comment: minisign public key 26E58830500F692E\n"
    "RWQuaQ9QMIjlJl14jzldRQS0zwDkRPFRcz/bXW7y/kHxQZSLLcsj7L0s\n";
constexpr const char* kFixedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQuaQ9QMIjlJiEx7WBJovDt6s+S7XvRETOUTjtBwsww4IQ/vrnZphZMs+rgjGF4SrT+1f5ah2KU4cfQDW42OotIqmz8X0dHWA4=\n"
    "trusted comment: timestamp:1700000000\tfile:pelimor-qel\n"
    "VZccoq2OP7rp4DepL2CelZzGfldylLnzAWotmtuByYWwyITliStWTl++G9dY70ZQd3XxkuqpfCVc0TyvSn5ZDA==\n";

// The Base64 reader underneath takes a byte above 0x7F for the digit "/", so such a byte in
// place of a "/" would read as the same key or signature.
TEST(MinisignText, ABase64LineWithAByteOutsideTheAlphabetIsRefused) {
  // Replaces the first "/" of the text. In both fixed texts the comment line before has none, so
  // the byte lands in the key line or the signature line.
  auto high_byte_for_slash = [](std::string text) {
    text[text.find('/')] = '\xaf';
    return text;
  };
  // The unchanged pair has to verify first; otherwise the refusals below could have another cause
  // than the replaced byte.
  ASSERT_TRUE(verify_minisign(kFixedPackage, base64(kFixedSignature), base64(kFixedKey)).ok());
  auto key = verify_minisign(kFixedPackage, base64(kFixedSignature), base64(high_byte_for_slash(kFixedKey)));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "signature verification failed: the public key line is not valid Base64");
  auto sig = verify_minisign(kFixedPackage, base64(high_byte_for_slash(kFixedSignature)), base64(kFixedKey));
  ASSERT_FALSE(sig.ok());
  EXPECT_EQ(sig.error(), "signature verification failed: the signature line is not valid Base64");
  // Here the stray byte follows the outer Base64 text, so the error names the signature as a whole
  // and not its line.
  auto outer = verify_minisign(kFixedPackage, base64(kFixedSignature) + "\xaf", base64(kFixedKey));
  ASSERT_FALSE(outer.ok());
  EXPECT_EQ(outer.error(), "signature verification failed: the signature is not valid Base64");
}

TEST_F(Minisign, TheBuiltInKeyIsAMinisignKey) {
  std::string key_text;
  {
    std::string raw(200, '\0');
    size_t len = 0;
    // With no end pointer given, libsodium returns 0 only if the whole text was decoded, so
    // trailing rubbish in the built-in key fails here.
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), kUpdaterPublicKey,
                                std::strlen(kUpdaterPublicKey), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    key_text = raw.substr(0, len);
  }
  EXPECT_EQ(std::strlen(kUpdaterPublicKey), 152u);
  EXPECT_TRUE(key_text.starts_with("untrusted comment: minisign public key ")) << key_text;
  // A package signed by some other key is refused for the key, not for a malformed built-in key.
  auto verdict = verify_minisign(kPackage, key->sign(kPackage), kUpdaterPublicKey);
  ASSERT_FALSE(verdict.ok());
  EXPECT_NE(verdict.error().find("signed with another key"), std::string::npos) << verdict.error();
}

}  // namespace
}  // namespace pq::platform::updater
