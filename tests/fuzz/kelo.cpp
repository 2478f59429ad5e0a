// Any bytes as the Kelo poll answer (status, key header, content type, body) of an access
// host on loopback, for a sign-in whose key pair the launcher made; and any text through
// the Base64 reader of the key header and the sealed answer.
//
// The first byte chooses what the rest is:
//   0 a sealed answer this host makes for the launcher's key, then perhaps one change to it
//     (a flipped bit, a cut, another sender key, another nonce...). It opens to exactly its
//     plaintext when unchanged and never when changed.
//   1 the whole answer from the input. It never opens: nobody but this host can seal.
//   2 a text for the Base64 reader: what it decodes encodes back to that text (padded), and
//     every encoding of the text's bytes reads back as them.
// Whatever the answer, a failure is one of the sign-in's own texts or a decoding error, the
// key pair stays for the next poll, and only an opened answer uses it up.
#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "access/common.h"
#include "access/kelo.h"
#include "platform/common/utf8.h"
#include "scratch.h"
#include "shell/endpoints.h"

namespace {

using nlohmann::json;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "kelo fuzz fault: %s\n", what.c_str());
  std::abort();
}

struct Answer {
  int status = 200;
  std::optional<std::string> key_header;
  std::optional<std::string> content_type;
  std::string body;
};

struct Host {
  httplib::Server server;
  std::mutex mutex;
  Answer poll;                                        // what the next poll gets
  uint8_t launcher_key[crypto_box_PUBLICKEYBYTES]{};  // from the last requestLogin
  uint8_t public_key[crypto_box_PUBLICKEYBYTES]{};
  uint8_t secret_key[crypto_box_SECRETKEYBYTES]{};
};

Host& host() {
  static Host h;
  return h;
}

std::string encode(const uint8_t* bytes, size_t size, int variant) {
  std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, variant);
  out.pop_back();
  return out;
}

std::string request_id;

void start_sign_in() {
  auto started = pq::access::kelo_request_login();
  if (!started) fault("the sign-in did not start: " + started.error());
  request_id = started->request_uuid;
}

void serve() {
  Host& h = host();
  h.server.Post("/keloAccess/requestLogin", [](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    auto key = pq::access::b64_decode_any(body.value("public_key", ""));
    if (!key || key->size() != crypto_box_PUBLICKEYBYTES) fault("the launcher sent no key");
    std::lock_guard lock(host().mutex);
    std::copy(key->begin(), key->end(), host().launcher_key);
    res.set_content(R"({"code":200,"msg":"ok","data":{"authorization_url":"http://127.0.0.1/?keloaccess=1",)"
                    R"("request_uuid":"fuzz-request"}})",
                    "application/json");
  });
  h.server.Get("/keloAccess/pollLogin", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(host().mutex);
    const Answer& a = host().poll;
    res.status = a.status;
    if (a.key_header) res.set_header("x-request-public-key", *a.key_header);
    res.body = a.body;
    if (a.content_type) res.set_header("Content-Type", *a.content_type);
  });
  // Without it the answer's body waits for the client's delayed acknowledgement of its head.
  h.server.set_tcp_nodelay(true);
  int port = h.server.bind_to_any_port("127.0.0.1");
  if (port <= 0) fault("no loopback port");
  std::thread([] { host().server.listen_after_bind(); }).detach();

  auto file = pq::fuzz::scratch_folder("kelo") / "deployment.json";
  std::ofstream(file) << json{{"access", "http://127.0.0.1:" + std::to_string(port)}}.dump();
  ::setenv(pq::shell::kDeploymentEnv, file.c_str(), 1);
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(proxy);
  }
}

const char* const kOwnTexts[] = {"请求过于频繁 (429)",
                                 "未授权",
                                 "轮询失败: ",
                                 "响应缺少 data",
                                 "缺少服务器公钥",
                                 "failed to convert header to a str",
                                 "base64 解码失败",
                                 "服务器公钥长度错误",
                                 "密文长度不合法",
                                 "解密失败",
                                 "error decoding response body: "};

bool own_text(const std::string& error) {
  for (const char* text : kOwnTexts) {
    if (error.starts_with(text)) return true;
  }
  return false;
}

// Polls once with the answer set; the plaintext when the box opened.
std::optional<std::string> poll(Answer answer) {
  {
    std::lock_guard lock(host().mutex);
    host().poll = std::move(answer);
  }
  auto result = pq::access::kelo_poll_login(request_id);
  if (!result) {
    if (!own_text(result.error())) fault("a failure worded otherwise: " + result.error());
    if (!pq::access::kelo_has_pending(request_id)) fault("a failed poll used up the key pair");
    return std::nullopt;
  }
  if (pq::access::kelo_has_pending(request_id)) fault("an opened answer left the key pair");
  start_sign_in();
  return result.value();
}

std::string envelope(const std::string& sealed_text) {
  return json{
      {"code", 200}, {"msg", "ok"}, {"data", {{"authorization_data", sealed_text}, {"request_uuid", request_id}}}}
      .dump();
}

constexpr int kVariants[] = {sodium_base64_VARIANT_URLSAFE, sodium_base64_VARIANT_URLSAFE_NO_PADDING,
                             sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING};

void sealed_answer(FuzzedDataProvider& in) {
  const std::string plaintext = in.ConsumeRandomLengthString(256);
  std::vector<uint8_t> sealed(crypto_box_NONCEBYTES + crypto_box_MACBYTES + plaintext.size());
  auto nonce = in.ConsumeBytes<uint8_t>(crypto_box_NONCEBYTES);
  nonce.resize(crypto_box_NONCEBYTES);
  std::copy(nonce.begin(), nonce.end(), sealed.begin());
  uint8_t launcher_key[crypto_box_PUBLICKEYBYTES];
  {
    std::lock_guard lock(host().mutex);
    std::copy(std::begin(host().launcher_key), std::end(host().launcher_key), launcher_key);
  }
  if (crypto_box_easy(sealed.data() + crypto_box_NONCEBYTES, reinterpret_cast<const uint8_t*>(plaintext.data()),
                      plaintext.size(), nonce.data(), launcher_key, host().secret_key) != 0) {
    fault("could not seal");
  }
  std::vector<uint8_t> sender(std::begin(host().public_key), std::end(host().public_key));

  bool changed = true;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      changed = false;
      break;
    case 1: {  // one flipped bit anywhere
      size_t at = in.ConsumeIntegralInRange<size_t>(0, sealed.size() - 1);
      sealed[at] ^= static_cast<uint8_t>(1u << in.ConsumeIntegralInRange(0, 7));
      break;
    }
    case 2:  // cut short
      sealed.resize(in.ConsumeIntegralInRange<size_t>(0, sealed.size() - 1));
      break;
    case 3: {  // sealed by another sender
      uint8_t other[crypto_box_SECRETKEYBYTES];
      auto seed = in.ConsumeBytes<uint8_t>(crypto_box_SEEDBYTES);
      seed.resize(crypto_box_SEEDBYTES);
      crypto_box_seed_keypair(sender.data(), other, seed.data());
      changed = !std::equal(sender.begin(), sender.end(), host().public_key);
      break;
    }
    case 4:  // a key header of another length
      sender.resize(in.ConsumeIntegralInRange<size_t>(0, 64));
      changed =
          sender.size() != crypto_box_PUBLICKEYBYTES || !std::equal(sender.begin(), sender.end(), host().public_key);
      break;
    default: {  // bytes added at the end
      auto more = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 16));
      sealed.insert(sealed.end(), more.begin(), more.end());
      changed = !more.empty();
      break;
    }
  }
  int key_variant = kVariants[in.ConsumeIntegralInRange(0, 3)];
  int sealed_variant = kVariants[in.ConsumeIntegralInRange(0, 3)];
  Answer answer;
  answer.key_header = encode(sender.data(), sender.size(), key_variant);
  answer.body = envelope(encode(sealed.data(), sealed.size(), sealed_variant));
  answer.content_type = "application/json";

  auto opened = poll(answer);
  if (changed && opened) fault("a changed answer opened");
  if (!changed && !opened) fault("a sealed answer did not open");
  if (opened && *opened != pq::platform::utf8_lossy(plaintext)) fault("opened to another text");
}

void any_answer(FuzzedDataProvider& in) {
  constexpr int kStatuses[] = {200, 204, 429, 500, 404, 302, 201};
  Answer answer;
  answer.status = kStatuses[in.ConsumeIntegralInRange(0, 6)];
  if (in.ConsumeBool()) answer.key_header = in.ConsumeRandomLengthString(80);
  if (in.ConsumeBool()) answer.content_type = in.ConsumeRandomLengthString(60);
  answer.body = in.ConsumeRemainingBytesAsString();
  if (poll(answer)) fault("an answer nobody sealed opened");
}

// "=" added until the length is a multiple of 4, as the reader's last two tries do.
std::string padded(std::string text) {
  while (text.size() % 4) text += '=';
  return text;
}

void base64_text(const std::string& text) {
  auto bytes = pq::access::b64_decode_any(text);
  if (!bytes) {
    if (bytes.error() != "base64 解码失败") fault("a Base64 failure worded otherwise: " + bytes.error());
    return;
  }
  for (int variant : {sodium_base64_VARIANT_URLSAFE, sodium_base64_VARIANT_ORIGINAL}) {
    if (encode(bytes->data(), bytes->size(), variant) == padded(text)) return;
  }
  fault("decoded a text that is no encoding of what it gave: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) fault("libsodium did not start");
  crypto_box_keypair(host().public_key, host().secret_key);
  serve();
  start_sign_in();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      sealed_answer(in);
      break;
    case 1:
      any_answer(in);
      break;
    default: {
      const std::string text = in.ConsumeRemainingBytesAsString();
      base64_text(text);
      // Every encoding of some bytes is read back as them.
      auto bytes = std::vector<uint8_t>(text.begin(), text.end());
      for (int variant : kVariants) {
        auto read = pq::access::b64_decode_any(encode(bytes.data(), bytes.size(), variant));
        if (!read || read.value() != bytes) fault("an encoding was not read back");
      }
      break;
    }
  }
  return 0;
}
