// The Kelo sign-in: a fresh X25519 key pair per request, registered with the access
// host; the authorization comes back sealed in a NaCl box for that key.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::access {

struct RequestLoginData {
  std::string authorization_url;
  std::string request_uuid;
};
void to_json(nlohmann::json& j, const RequestLoginData& data);

// Base64, URL-safe alphabet with "=" padding: 44 characters for a 32-byte key.
std::string public_key_text(const uint8_t (&public_key)[32]);

// Strict URL-safe, strict standard, then both again with the padding filled in.
Result<std::vector<uint8_t>> b64_decode_any(const std::string& text);

Result<RequestLoginData> kelo_request_login();
// One poll: the plaintext authorization, or why there is none yet.
Result<std::string> kelo_poll_login(const std::string& request_uuid);
// Polls at once, then after every pause, until success, a missing key pair, a cancel or
// the last attempt. A cancel wakes the pause, and ends a poll on its way, at once. Only a success or a cancel seen
// here forgets the key pair.
Result<std::string> kelo_wait_authorization(const std::string& request_uuid,
                                            std::chrono::milliseconds pause = std::chrono::seconds(5),
                                            int attempts = 60);
// Recorded until a wait for the id sees it, also when no wait runs yet.
void kelo_cancel_wait(const std::string& request_uuid);
std::string kelo_generate_public_key();

// For tests: whether a key pair is pending for the id, and whether a cancel is recorded.
bool kelo_has_pending(const std::string& request_uuid);
bool kelo_cancel_recorded(const std::string& request_uuid);

}  // namespace pq::access
