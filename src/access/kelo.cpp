/*
 * Signs a user in through a service that returns the authorization encrypted to a key made here.
 * kelo_request_login creates a key pair, sends the public half and files the pair under the
 * request id it gets back; poll_login later finds the secret by that id and opens the sealed
 * answer. kelo_wait_authorization repeats the poll until it succeeds, is cancelled, finds no key
 * or runs out of attempts, while kelo_cancel_wait may be called from another thread. The two
 * process-wide tables, key pairs and cancelled ids, are the shared state, so a sign-in must be
 * completed in the process that requested it.
 */
#include "access/kelo.h"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "access/common.h"
#include "platform/common/base64.h"
#include "platform/common/console.h"
#include "platform/common/debug_text.h"
#include "platform/common/http_client.h"
#include "platform/common/json_body.h"
#include "platform/common/utf8.h"
#include "shell/endpoints.h"

namespace pq::access {
namespace {

using nlohmann::json;

// A secret key that wipes itself when it goes away.
struct SecretKey {
  uint8_t bytes[crypto_box_SECRETKEYBYTES];
  SecretKey() { sodium_memzero(bytes, sizeof bytes); }
  // Each copy is a separate object whose destructor wipes its own bytes, so passing keys by value
  // leaves none behind.
  SecretKey(const SecretKey& other) { std::copy(std::begin(other.bytes), std::end(other.bytes), bytes); }
  SecretKey& operator=(const SecretKey& other) {
    std::copy(std::begin(other.bytes), std::end(other.bytes), bytes);
    return *this;
  }
  // sodium_memzero is used because a plain memset just before the end of the object's life may be
  // optimised away.
  ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

struct PendingKeyPair {
  SecretKey secret;
  uint8_t public_key[crypto_box_PUBLICKEYBYTES];
};

PendingKeyPair make_key_pair() {
  // The static makes sodium_init run once, even with several threads arriving together, and before
  // the first random bytes are drawn.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  PendingKeyPair pair;
  randombytes_buf(pair.secret.bytes, sizeof pair.secret.bytes);
  // The public key is computed from the secret, so the two must be kept as a pair; 32 random bytes
  // are enough for the secret.
  crypto_scalarmult_base(pair.public_key, pair.secret.bytes);
  return pair;
}

// REQ_KP_MAP and CANCEL_SET, each behind its own lock; never both held at once.
struct KeyPairs {
  std::mutex mutex;
  std::map<std::string, PendingKeyPair> by_id;
};
// Built on first use, which C++ makes thread-safe for a local static, and kept until the process
// exits.
KeyPairs& key_pairs() {
  static KeyPairs table;
  return table;
}

struct Cancels {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> ids;
};
Cancels& cancels() {
  static Cancels table;
  return table;
}

// Erasing the entry runs SecretKey's destructor, which wipes the stored secret. An unknown id is
// ignored.
void forget_key_pair(const std::string& id) {
  std::lock_guard lock(key_pairs().mutex);
  key_pairs().by_id.erase(id);
}

// Takes the cancel lock itself, so it must not be called while that lock is held: std::mutex is
// not recursive.
bool cancelled(const std::string& id) {
  std::lock_guard lock(cancels().mutex);
  return cancels().ids.count(id) > 0;
}

// Both answers are a short envelope around a sealed authorization.
constexpr uint64_t kMaxKeloAnswerBytes = 256 << 10;

// Joins without a separator, so path has to begin with "/".
std::string kelo_url(const char* path) { return shell::endpoint("access") + path; }

// The text of a JSON member that must be present with that type.
Result<std::string> required_text(const json& object, const char* key) {
  // A missing member and one of another type give different messages; a null member counts as the
  // wrong type.
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("error decoding response body: missing field `") + key + "`");
  if (!it->is_string())
    return fail(std::string("error decoding response body: invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

// The {code, msg, data} answer of both Kelo endpoints, read whole before its code counts:
// data, when present and not null, is an object holding every named text member.
struct KeloEnvelope {
  int32_t code = 0;
  std::string msg;
  std::optional<std::map<std::string, std::string>> data;
};

Result<KeloEnvelope> parse_envelope(const std::string& body, std::initializer_list<const char*> data_members) {
  auto parsed = platform::decode_json_body(body);
  if (!parsed) return fail(parsed.error());
  const json& j = parsed.value();
  if (!j.is_object()) return fail("error decoding response body: expected an object");
  KeloEnvelope envelope;
  auto code = j.find("code");
  if (code == j.end()) return fail("error decoding response body: missing field `code`");
  // Compared as a 64-bit number before narrowing, so 2147483648 is refused instead of wrapping to
  // a negative code. A fraction such as 200.0 is refused too.
  if (!code->is_number_integer() || code->get<int64_t>() < INT32_MIN || code->get<int64_t>() > INT32_MAX) {
    return fail("error decoding response body: invalid type for `code`, expected i32");
  }
  envelope.code = code->get<int32_t>();
  auto msg = required_text(j, "msg");
  if (!msg) return fail(msg.error());
  envelope.msg = msg.value();
  // Absent and null data both leave the optional empty; envelope_data decides whether that is an
  // error.
  if (auto data = j.find("data"); data != j.end() && !data->is_null()) {
    if (!data->is_object()) return fail("error decoding response body: invalid type for `data`, expected an object");
    auto& members = envelope.data.emplace();
    // Copies just the members asked for and stops at the first bad one; extra members are ignored.
    for (const char* key : data_members) {
      auto text = required_text(*data, key);
      if (!text) return fail(text.error());
      members[key] = std::move(text.value());
    }
  }
  return envelope;
}

// The data members of a successful envelope; a refusal reads "<refused>: <msg>".
Result<std::map<std::string, std::string>> envelope_data(const std::string& body, const std::string& refused,
                                                         std::initializer_list<const char*> data_members) {
  auto envelope = parse_envelope(body, data_members);
  if (!envelope) return fail(envelope.error());
  // The code is tested before the data, so a refusal that carries no data still reports the
  // service's own message.
  if (envelope->code != 200) return fail(refused + ": " + platform::cut_cause(envelope->msg));
  if (!envelope->data) return fail("响应缺少 data");
  return std::move(*envelope->data);
}

// The body as text in the charset its Content-Type names; UTF-8 otherwise.
std::string body_text(const std::string& body, const std::optional<std::string>& content_type) {
  // compare limits itself to the bytes present, so a body shorter than the mark simply does not
  // match.
  auto bom = [&](std::string_view mark) { return body.compare(0, mark.size(), mark) == 0; };
  std::string charset = "UTF-8";
  std::string_view text = body;
  // A byte order mark wins over the Content-Type header and is removed from the text.
  if (bom("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  } else if (bom("\xFF\xFE")) {
    charset = "UTF-16LE", text.remove_prefix(2);
  } else if (bom("\xFE\xFF")) {
    charset = "UTF-16BE", text.remove_prefix(2);
  } else if (content_type) {
    g_autofree gchar* lowered = g_ascii_strdown(content_type->c_str(), -1);
    std::string type = lowered;
    auto at = type.find("charset=");
    if (at != std::string::npos) {
      // The position was found in the lowered copy but is applied to the original; lowering ASCII
      // keeps the length, so offsets agree. For `text/html; Charset="GBK"; a=b` this takes `"GBK";
      // a=b`, the next line cuts it to `"GBK"`, and the quotes are then dropped.
      std::string name = content_type->substr(at + 8);
      name = name.substr(0, name.find_first_of("; \t"));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      if (!name.empty()) charset = name;
    }
  }
  if (g_ascii_strcasecmp(charset.c_str(), "UTF-8") != 0 && g_ascii_strcasecmp(charset.c_str(), "utf8") != 0) {
    gsize written = 0;
    g_autofree gchar* converted =
        g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", charset.c_str(), nullptr, &written, nullptr);
    // An unknown charset or undecodable bytes give null, and the function then falls through to
    // reading the text as UTF-8 with replacements.
    if (converted) return platform::utf8_lossy(std::string_view(converted, written));
  }
  return platform::utf8_lossy(text);
}

// Groups values by lower-case name, in the order the names first appear, so repeated headers are
// printed together.
void print_headers(const std::vector<http::Header>& headers) {
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  for (const auto& h : headers) {
    g_autofree gchar* lowered = g_ascii_strdown(h.name.c_str(), -1);
    std::string name = lowered;
    auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return g.first == name; });
    // insert returns the position of the new group, so the line after it works for new and known
    // names alike. The old iterator could not be used once the vector has grown.
    if (it == grouped.end()) it = grouped.insert(grouped.end(), {name, {}});
    it->second.push_back(is_visible_ascii(h.value) ? h.value : "<bin>");
  }
  for (const auto& [name, values] : grouped) {
    for (const auto& value : values) platform::print_line("[Kelo] header " + name + ": " + value);
  }
}

Result<std::vector<uint8_t>> b64_strict(const std::string& text, platform::Base64 alphabet) {
  auto bytes = platform::base64_decode(text, alphabet);
  if (!bytes) return fail("base64 解码失败");
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

void to_json(json& j, const RequestLoginData& data) {
  j = json{{"authorization_url", data.authorization_url}, {"request_uuid", data.request_uuid}};
}

// The array reference fixes the length at 32 in the type, so a key of another size does not
// compile.
std::string public_key_text(const uint8_t (&public_key)[32]) {
  return platform::base64_encode(std::string_view(reinterpret_cast<const char*>(public_key), 32),
                                 platform::Base64::UrlSafe);
}

// Tries the text as it stands in both alphabets, then both again with padding filled up. Text of
// 43 characters gets one "=", while 44 stays as it is. If all four attempts fail, the error of the
// last is returned.
Result<std::vector<uint8_t>> b64_decode_any(const std::string& text) {
  using platform::Base64;
  if (auto bytes = b64_strict(text, Base64::UrlSafe)) return bytes;
  if (auto bytes = b64_strict(text, Base64::Standard)) return bytes;
  std::string padded = text;
  while (padded.size() % 4 != 0) padded += '=';
  if (auto bytes = b64_strict(padded, Base64::UrlSafe)) return bytes;
  return b64_strict(padded, Base64::Standard);
}

Result<RequestLoginData> kelo_request_login() {
  auto pair = make_key_pair();
  http::Client client;
  http::Request request;
  request.method = "POST";
  request.url = kelo_url("/keloAccess/requestLogin");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json{{"public_key", public_key_text(pair.public_key)}}.dump();
  request.max_body_bytes = kMaxKeloAnswerBytes;

  auto response = client.send(request);
  if (!response) return fail(response.error());
  // Checked before the body is parsed, since a rate-limit answer need not be an envelope.
  if (response->status == 429) return fail("请求过于频繁 (429)");
  auto data = envelope_data(response->body, "请求授权失败", {"authorization_url", "request_uuid"});
  if (!data) return fail(data.error());
  // at() cannot throw here: envelope_data has already failed if either member was missing.
  RequestLoginData login{data->at("authorization_url"), data->at("request_uuid")};

  {
    std::lock_guard lock(key_pairs().mutex);
    // The id is known only from the answer, so the pair is filed this late; on an earlier failure
    // it is wiped with the local variable. Should an id come back twice, the newer pair replaces
    // the older.
    key_pairs().by_id.insert_or_assign(login.request_uuid, pair);
  }
  return login;
}

namespace {

// One poll; within a wait, a host that takes the poll and never answers must not outlast
// the user's cancel.
Result<std::string> poll_login(const std::string& request_uuid, bool ends_on_cancel) {
  // The secret is copied out so that the table's lock is not held during the network request. This
  // copy wipes itself on every return.
  SecretKey secret;
  {
    std::lock_guard lock(key_pairs().mutex);
    auto it = key_pairs().by_id.find(request_uuid);
    // kelo_wait_authorization recognises this failure by its wording, so change the text in both
    // places.
    if (it == key_pairs().by_id.end()) return fail("未找到对应请求的密钥，请重新发起登录");
    secret = it->second.secret;
  }

  http::Client client;
  http::Request request;
  request.url = kelo_url("/keloAccess/pollLogin") + "?" + http::form_encode({{"request_uuid", request_uuid}});
  request.max_body_bytes = kMaxKeloAnswerBytes;
  // Lets a cancel end the request while it is in flight. A single kelo_poll_login passes false and
  // so ignores recorded cancels.
  if (ends_on_cancel) request.cancelled = [&] { return cancelled(request_uuid); };
  auto response = client.send(request);
  if (!response) return fail(response.error());

  switch (response->status) {
    case 429:
      return fail("请求过于频繁 (429)");
    // No content means the user has not approved yet. It is returned as an error, which the
    // waiting loop takes as a reason to poll again.
    case 204:
      platform::print_line("[Kelo] 授权未完成 (204)");
      return fail("未授权");
    case 200:
      break;
    default: {
      // The body goes to the console, shortened; the caller gets just the status number.
      auto text = body_text(response->body, response->header("content-type"));
      platform::print_line("[Kelo] 非200状态: " + std::to_string(response->status) +
                           ", 响应文本: " + platform::cut_cause(text));
      return fail("轮询失败: HTTP " + std::to_string(response->status));
    }
  }

  // request_uuid must be present in the data, though only authorization_data is read below.
  auto data = envelope_data(response->body, "轮询失败", {"authorization_data", "request_uuid"});
  if (!data) return fail(data.error());

  auto key_header = response->header("x-request-public-key");
  if (!key_header) {
    platform::print_line("[Kelo] 缺少服务器公钥，响应头如下：");
    print_headers(response->headers);
    return fail("缺少服务器公钥");
  }
  if (!is_visible_ascii(*key_header)) return fail("failed to convert header to a str");
  auto server_key = b64_decode_any(*key_header);
  if (!server_key) return fail(server_key.error());
  // crypto_box_open_easy takes a bare pointer and assumes the full key length, so the size has to
  // be checked first.
  if (server_key->size() != crypto_box_PUBLICKEYBYTES) return fail("服务器公钥长度错误");

  auto sealed = b64_decode_any(data->at("authorization_data"));
  if (!sealed) return fail(sealed.error());
  // The sealed bytes are a nonce followed by the box, which is the authentication tag plus the
  // ciphertext. With libsodium's 24-byte nonce and 16-byte tag, 100 sealed bytes give a box of 76
  // and a plaintext of 60.
  if (sealed->size() < crypto_box_NONCEBYTES) return fail("密文长度不合法");
  const uint8_t* nonce = sealed->data();
  const uint8_t* boxed = sealed->data() + crypto_box_NONCEBYTES;
  size_t boxed_size = sealed->size() - crypto_box_NONCEBYTES;
  // Without this test the unsigned subtraction below would wrap for a box shorter than the tag and
  // ask for an enormous buffer.
  if (boxed_size < crypto_box_MACBYTES) return fail("解密失败");

  std::vector<uint8_t> plain(boxed_size - crypto_box_MACBYTES);
  // Nonzero means the tag did not match, as with a wrong key or altered bytes; the buffer is then
  // not used.
  if (crypto_box_open_easy(plain.data(), boxed, boxed_size, nonce, server_key->data(), secret.bytes) != 0) {
    return fail("解密失败");
  }
  std::string authorization =
      platform::utf8_lossy(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  // Clears the working buffer; the returned string remains the caller's to protect.
  sodium_memzero(plain.data(), plain.size());
  // Reached only after a successful opening, so a failed poll leaves the key for another try.
  forget_key_pair(request_uuid);
  return authorization;
}

}  // namespace

Result<std::string> kelo_poll_login(const std::string& request_uuid) { return poll_login(request_uuid, false); }

// Polls at once and then pauses between polls: three attempts mean three polls and two pauses,
// plus the time the requests take. Even with attempts at 0 or below, one poll is made unless a
// cancel is already recorded.
Result<std::string> kelo_wait_authorization(const std::string& request_uuid, std::chrono::milliseconds pause,
                                            int attempts) {
  platform::print_line("[Kelo] 开始轮询授权，request_uuid=" + request_uuid);
  for (int attempt = 1;; ++attempt) {
    if (cancelled(request_uuid)) {
      platform::print_line("[Kelo] 检测到用户取消，停止轮询");
      // After a cancel the secret is dropped, so a later poll for this id fails and the sign-in
      // has to be requested anew.
      forget_key_pair(request_uuid);
      {
        std::lock_guard lock(cancels().mutex);
        // Uses up the cancel, so it does not also end a later wait for the same id. The key lock
        // was released before this one is taken.
        cancels().ids.erase(request_uuid);
      }
      return fail("用户已取消");
    }
    platform::print_line("[Kelo] 第 " + std::to_string(attempt) + " 次轮询...");
    // A successful poll forgets the key pair itself; on every other end it stays, so that a
    // later poll can still complete the sign-in.
    auto polled = poll_login(request_uuid, true);
    if (polled) {
      platform::print_line("[Kelo] 成功获取授权明文，结束轮询");
      return polled;
    }
    const std::string& error = polled.error();
    // Errors are told apart by their text, so these fragments must match the messages poll_login
    // returns. A rate limit only changes the console line; the pause is the same as for other
    // retries.
    if (error.find("429") != std::string::npos) {
      platform::print_line("[Kelo] 命中限流，延迟后重试");
    } else if (error.find("解密算法未完成") != std::string::npos) {
      platform::print_line("[Kelo] 收到加密数据但后端解密尚未实现，将继续等待...");
    } else if (error.find("未找到对应请求的密钥") != std::string::npos) {
      platform::print_line("[Kelo] 未找到请求密钥，可能进程已重启或缓存丢失，停止轮询");
      // Ends at once, because without the secret no later poll could open the answer.
      return polled;
    } else {
      platform::print_line("[Kelo] 轮询返回: " + error);
    }
    // Tested before the pause, so the last failed attempt returns without waiting.
    if (attempt >= attempts) {
      platform::print_line("[Kelo] 轮询超时，结束等待");
      return fail("轮询超时，未完成授权");
    }
    // The lock is released while waiting; a cancel wakes the wait at once.
    std::unique_lock lock(cancels().mutex);
    // Looks in the set directly, since cancelled() would lock the mutex already held here. The
    // predicate is also tested before sleeping, so a cancel that arrived since the poll is not
    // missed.
    cancels().changed.wait_for(lock, pause, [&] { return cancels().ids.count(request_uuid) > 0; });
  }
}

void kelo_cancel_wait(const std::string& request_uuid) {
  platform::print_line("[Kelo] 收到取消请求，request_uuid=" + request_uuid);
  // Kept also when no wait runs: the next wait for this id ends before its first poll.
  {
    std::lock_guard lock(cancels().mutex);
    cancels().ids.insert(request_uuid);
  }
  // Waits for different ids share this condition variable; waking just one could pick the wrong
  // waiter.
  cancels().changed.notify_all();
}

// The pair is not filed anywhere and its secret is wiped at the end of the statement, so this key
// cannot complete a sign-in.
std::string kelo_generate_public_key() { return public_key_text(make_key_pair().public_key); }

// True from a successful login request until a poll succeeds or a cancelled wait drops the key; a
// timeout leaves it true.
bool kelo_has_pending(const std::string& request_uuid) {
  std::lock_guard lock(key_pairs().mutex);
  return key_pairs().by_id.count(request_uuid) > 0;
}

// Turns false again once a wait has acted on the cancel.
bool kelo_cancel_recorded(const std::string& request_uuid) { return cancelled(request_uuid); }

}  // namespace pq::access
