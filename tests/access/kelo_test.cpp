/*
 * Drives the Kelo sign-in functions against a scripted access host on a loopback port. A login
 * request sends a fresh public key, the desk files it under the request id, and a poll brings back
 * an authorization sealed for that key, which the client opens with the pair it kept. Pending key
 * pairs and recorded cancels outlive a single call and are keyed by request id, so the tests check
 * after each ending what is still held. A desk has to exist before the first sign-in call, because
 * its constructor installs the handler that answers it. The last two tests cover the base64 forms
 * of keys without a host.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "access/kelo.h"
#include "loopback.h"

namespace pq::access {
namespace {

using nlohmann::json;
using testing::Loopback;
using namespace std::chrono_literals;

// The encoded length from sodium counts the terminating zero that sodium_bin2base64 writes, so the
// last character is cut off again. A 32-byte key gives 45 with the zero and leaves a text of 44
// characters.
std::string b64(const std::vector<uint8_t>& bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.size() - 1);
  return text;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The access host as the tests need it: it remembers each request's public key and
// answers polls from a script, one answer per poll, the last one repeated.
class AccessDesk {
 public:
  // The box sizes of libsodium: both halves of a pair are 32 bytes long.
  struct Key {
    uint8_t pk[crypto_box_PUBLICKEYBYTES];
    uint8_t sk[crypto_box_SECRETKEYBYTES];
  };
  using Answer = std::function<void(AccessDesk&, const std::string& id, httplib::Response&)>;

  // Makes a new server pair for each desk and installs the handler. Installing it also clears what
  // Loopback has recorded, so a later look at the seen requests covers this desk alone.
  AccessDesk() {
    // sodium_init returns 1 when the library is already set up, as it is for a second desk, so
    // just a negative result counts as failure.
    if (sodium_init() < 0) std::abort();
    crypto_box_keypair(server.pk, server.sk);
    Loopback::get().serve([this](const httplib::Request& req, httplib::Response& res) {
      {
        // The count goes up in a scope of its own because handle takes the same mutex for a poll.
        // Holding the lock across that call would deadlock, as the mutex is not recursive.
        std::lock_guard lock(mutex_);
        ++inside_;
      }
      handle(req, res);
      std::lock_guard lock(mutex_);
      --inside_;
      // Notified with the lock still held: the destructor cannot get past its wait until the lock
      // is released, so the condition variable still exists during this call.
      changed_.notify_all();
    });
  }
  // A handler still answering (one held by a test's gate) must not outlive the desk.
  ~AccessDesk() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_ == 0; });
  }

  // Next request ids handed out by requestLogin; "uuid-<n>" when the list runs out.
  std::deque<std::string> next_ids;
  // When set, the key is still added to keys_sent, but no id is handed out and client_keys stays
  // as it was.
  std::function<void(httplib::Response&)> login_answer;  // replaces the normal answer
  std::vector<Answer> polls;
  Key server;

  // The client's public key for each request id, which seal encrypts to. A test may overwrite an
  // entry to get a box for another key. The handler fills this map and keys_sent without the
  // mutex, so read or change them between calls, when no request is under way.
  std::map<std::string, std::vector<uint8_t>> client_keys;
  // Keys in order of arrival, including those of logins that were then refused.
  std::vector<std::vector<uint8_t>> keys_sent;
  int poll_count() {
    std::lock_guard lock(mutex_);
    return polled_;
  }
  // The count rises before the scripted answer runs. A return therefore means that the n-th poll
  // has arrived, not that the client has its response.
  void wait_for_polls(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return polled_ >= n; });
  }

  // The sealed answer for the request's key, as the service sends it.
  std::string seal(const std::string& id, const std::vector<uint8_t>& plain) {
    // The layout is nonce, then authentication tag, then ciphertext: 24 + 16 + n bytes. The six
    // bytes of "secret" make 46 bytes before base64.
    std::vector<uint8_t> out(crypto_box_NONCEBYTES + crypto_box_MACBYTES + plain.size());
    randombytes_buf(out.data(), crypto_box_NONCEBYTES);
    // Encrypts with the client's public key and the server's secret key, writing behind the nonce
    // that it also reads from the front of the buffer. An id that no login has filed makes at()
    // throw.
    if (crypto_box_easy(out.data() + crypto_box_NONCEBYTES, plain.data(), plain.size(), out.data(),
                        client_keys.at(id).data(), server.sk) != 0) {
      // A non-fatal failure, since the fatal assertions of GoogleTest cannot be used in a function
      // that returns a value.
      ADD_FAILURE() << "sealing failed";
    }
    return b64(out);
  }
  // Takes the sealed data and the server key as separate texts, so that a case can pair a good box
  // with a bad key header or the reverse.
  static void sealed(httplib::Response& res, const std::string& id, const std::string& data, const std::string& key) {
    res.set_header("x-request-public-key", key);
    res.set_content(
        json{{"code", 200}, {"msg", "ok"}, {"data", {{"authorization_data", data}, {"request_uuid", id}}}}.dump(),
        "application/json");
  }
  // The two pointers are taken as a range, so the vector holds the 32 key bytes. The text uses the
  // standard alphabet with padding.
  std::string server_key() const { return b64({server.pk, server.pk + 32}); }

  // Sealing waits until the poll arrives, since the request id and the client's key are not known
  // when the script is written.
  static Answer approve(std::string authorization) {
    return [authorization](AccessDesk& desk, const std::string& id, httplib::Response& res) {
      sealed(res, id, desk.seal(id, bytes_of(authorization)), desk.server_key());
    };
  }
  // An empty body leaves the response without content or content type, as a 204 needs.
  static Answer status(int code, std::string body = "", std::string type = "text/plain") {
    return [=](AccessDesk&, const std::string&, httplib::Response& res) {
      res.status = code;
      if (!body.empty()) res.set_content(body, type);
    };
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/keloAccess/requestLogin") {
      auto body = json::parse(req.body);
      // Decoded with the function that takes either base64 alphabet, so the desk does not depend
      // on which one the client sends.
      auto key = b64_decode_any(body.at("public_key").get<std::string>());
      keys_sent.push_back(key.value());
      if (login_answer) return login_answer(res);
      // The key has already been added, so the count starts at one and the first id is "uuid-1". A
      // repeated id in next_ids overwrites the key filed for it.
      std::string id = next_ids.empty() ? "uuid-" + std::to_string(keys_sent.size()) : next_ids.front();
      if (!next_ids.empty()) next_ids.pop_front();
      client_keys[id] = key.value();
      res.set_content(
          json{{"code", 200},
               {"msg", "ok"},
               {"data", {{"authorization_url", "https://console.example/kelo?keloaccess=" + id}, {"request_uuid", id}}}}
              .dump(),
          "application/json");
      return;
    }
    if (req.path == "/keloAccess/pollLogin") {
      int n;
      {
        std::lock_guard lock(mutex_);
        // Takes this poll's number, counted from zero, and releases the lock before the answer
        // runs. An answer held at a gate thus does not block poll_count.
        n = polled_++;
      }
      // With three answers, polls 0, 1 and 2 take them in turn and poll 5 takes min(5, 2) = 2, the
      // last one. The check for an empty script comes first because size() - 1 would wrap around.
      if (!polls.empty()) polls[std::min<size_t>(n, polls.size() - 1)](*this, req.get_param_value("request_uuid"), res);
      // Wakes wait_for_polls after the answer has run. An answer that is held does not get here
      // until it is let go, so a test with a gate waits for arrivals at the gate instead.
      changed_.notify_all();
      return;
    }
    res.status = 404;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int polled_ = 0;
  // Handler calls that have entered and not yet left; the destructor waits for zero.
  int inside_ = 0;
};

// A newline at the end adds no empty entry, while a blank line in the middle is kept: "a\n\nb\n"
// gives three lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Follows one sign-in from request to authorization. Neither 204 nor 429 ends the wait, so the
// approval is reached on the third poll, and opening it releases the key pair.
TEST(KeloSignIn, WaitRetriesUntilTheSealedAuthorizationOpens) {
  AccessDesk desk;
  desk.polls = {AccessDesk::status(204), AccessDesk::status(429), AccessDesk::approve("auth-令牌-123")};
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(login->request_uuid, "uuid-1");
  EXPECT_EQ(login->authorization_url, "https://console.example/kelo?keloaccess=uuid-1");
  // Pins the member names of the JSON form, which the checks on the struct's fields do not cover.
  EXPECT_EQ(json(login.value()), json::parse(R"({"authorization_url":"https://console.example/kelo?keloaccess=uuid-1",
                                                  "request_uuid":"uuid-1"})"));
  ASSERT_EQ(desk.keys_sent.size(), 1u);
  EXPECT_EQ(desk.keys_sent[0].size(), 32u);
  EXPECT_TRUE(kelo_has_pending("uuid-1"));

  ::testing::internal::CaptureStdout();
  auto authorization = kelo_wait_authorization("uuid-1", 1ms);
  auto out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(authorization.ok()) << authorization.error();
  EXPECT_EQ(authorization.value(), "auth-令牌-123");
  EXPECT_EQ(desk.poll_count(), 3);
  EXPECT_FALSE(kelo_has_pending("uuid-1"));
  // The whole console record, in order: a 204 adds two lines after its attempt, while a 429 adds
  // one.
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                               "[Kelo] 开始轮询授权，request_uuid=uuid-1",
                               "[Kelo] 第 1 次轮询...",
                               "[Kelo] 授权未完成 (204)",
                               "[Kelo] 轮询返回: 未授权",
                               "[Kelo] 第 2 次轮询...",
                               "[Kelo] 命中限流，延迟后重试",
                               "[Kelo] 第 3 次轮询...",
                               "[Kelo] 成功获取授权明文，结束轮询",
                           }));
  // The authorization itself must not reach the console. "auth-" begins the approved text and
  // occurs in none of the expected lines.
  EXPECT_EQ(out.find("auth-"), std::string::npos);
}

// One reply and what a single poll makes of it. The optional separates an empty authorization,
// which is a success, from a failure. The error is compared as a prefix.
struct PollCase {
  const char* name;
  AccessDesk::Answer answer;
  std::optional<std::string> authorization;  // nullopt: the poll fails with error
  std::string error;
};

TEST(KeloSignIn, OnePollAnswersEachKindOfReply) {
  // Sends a box that would open, under a key header chosen by the case.
  auto with_key = [](std::string key) {
    return [key](AccessDesk& desk, const std::string& id, httplib::Response& res) {
      AccessDesk::sealed(res, id, desk.seal(id, bytes_of("a")), key);
    };
  };
  // Sends the right key header with data chosen by the case. The data is computed at poll time
  // because sealing needs the id.
  auto with_data = [](std::function<std::string(AccessDesk&, const std::string&)> data) {
    return [data](AccessDesk& desk, const std::string& id, httplib::Response& res) {
      AccessDesk::sealed(res, id, data(desk, id), desk.server_key());
    };
  };
  auto envelope = [](std::string body) { return AccessDesk::status(200, body, "application/json"); };
  // The table also pins the order of the checks. A refusal with code 500 whose data lacks a member
  // gives the decoding error and not its msg, so the shape of data is checked before the code. A
  // sealed answer of 23 bytes is one short of a nonce and fails on length, while 24 bytes pass
  // that check and fail to open because nothing follows the nonce.
  const PollCase cases[] = {
      {"204", AccessDesk::status(204), std::nullopt, "未授权"},
      {"429", AccessDesk::status(429), std::nullopt, "请求过于频繁 (429)"},
      {"other status", AccessDesk::status(503, "busy"), std::nullopt, "轮询失败: HTTP 503"},
      {"HTML body", AccessDesk::status(200, "<html></html>", "text/html"), std::nullopt,
       "error decoding response body"},
      {"code not 200", envelope(R"({"code":500,"msg":"请求已过期","data":null})"), std::nullopt,
       "轮询失败: 请求已过期"},
      {"code another 2xx than 200",
       envelope(R"({"code":202,"msg":"等待确认","data":{"authorization_data":"","request_uuid":"x"}})"), std::nullopt,
       "轮询失败: 等待确认"},
      {"no data", envelope(R"({"code":200,"msg":"ok"})"), std::nullopt, "响应缺少 data"},
      {"data lacks a member", envelope(R"({"code":200,"msg":"ok","data":{"request_uuid":"x"}})"), std::nullopt,
       "error decoding response body"},
      {"refusal whose data does not fit", envelope(R"({"code":500,"msg":"请求已过期","data":{"request_uuid":"x"}})"),
       std::nullopt, "error decoding response body"},
      {"refusal whose data is a text", envelope(R"({"code":500,"msg":"请求已过期","data":""})"), std::nullopt,
       "error decoding response body"},
      {"no key header", envelope(R"({"code":200,"msg":"ok","data":{"authorization_data":"","request_uuid":"x"}})"),
       std::nullopt, "缺少服务器公钥"},
      {"key header not visible ASCII", with_key("caf\xC3\xA9"), std::nullopt, "failed to convert header to a str"},
      {"key header not base64", with_key("not*base64"), std::nullopt, "base64 解码失败"},
      {"key of 31 bytes", with_key(b64(std::vector<uint8_t>(31, 7))), std::nullopt, "服务器公钥长度错误"},
      {"sealed answer of 23 bytes",
       with_data([](AccessDesk&, const std::string&) { return b64(std::vector<uint8_t>(23)); }), std::nullopt,
       "密文长度不合法"},
      {"sealed answer of exactly a nonce",
       with_data([](AccessDesk&, const std::string&) { return b64(std::vector<uint8_t>(24)); }), std::nullopt,
       "解密失败"},
      {"box altered", with_data([](AccessDesk& desk, const std::string& id) {
         auto raw = b64_decode_any(desk.seal(id, bytes_of("secret"))).value();
         // Flips one bit in the last byte of the ciphertext, which is enough for the
         // authentication tag not to match.
         raw.back() ^= 1;
         return b64(raw);
       }),
       std::nullopt, "解密失败"},
      {"box for another key",
       [](AccessDesk& desk, const std::string& id, httplib::Response& res) {
         // A valid key of the right length, but not the one that sealed the box, so the failure
         // comes from opening it and not from the header checks.
         uint8_t pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
         crypto_box_keypair(pk, sk);
         AccessDesk::sealed(res, id, desk.seal(id, bytes_of("x")), b64({pk, pk + sizeof pk}));
       },
       std::nullopt, "解密失败"},
      {"key header without padding",
       [](AccessDesk& desk, const std::string& id, httplib::Response& res) {
         // Without padding the 32 bytes take 43 characters instead of 44, and the poll must still
         // accept them.
         std::string key = b64({desk.server.pk, desk.server.pk + 32}, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
         AccessDesk::sealed(res, id, desk.seal(id, bytes_of("unpadded")), key);
       },
       "unpadded", ""},
      {"empty plaintext", with_data([](AccessDesk& desk, const std::string& id) { return desk.seal(id, {}); }), "", ""},
      {"plaintext not UTF-8", with_data([](AccessDesk& desk, const std::string& id) {
         // 0xFF cannot occur in UTF-8. The expected text has U+FFFD, the bytes EF BF BD, in its
         // place, so such a plaintext is repaired and not refused.
         return desk.seal(id, {'o', 'k', 0xFF});
       }),
       "ok\xEF\xBF\xBD", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each desk numbers its ids from "uuid-1" again, so the cases share an id and each must leave
    // nothing held under it.
    AccessDesk desk;
    desk.polls = {c.answer};
    auto login = kelo_request_login();
    ASSERT_TRUE(login.ok()) << login.error();
    // From here polls go straight to the case's answer, past the desk's count. This has to follow
    // the login, because the new handler does not answer requestLogin and seal needs the key that
    // the login filed.
    Loopback::get().serve([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/keloAccess/pollLogin") c.answer(desk, req.get_param_value("request_uuid"), res);
    });
    ::testing::internal::CaptureStdout();
    auto polled = kelo_poll_login(login->request_uuid);
    auto out = ::testing::internal::GetCapturedStdout();
    if (c.authorization) {
      ASSERT_TRUE(polled.ok()) << polled.error();
      EXPECT_EQ(polled.value(), *c.authorization);
      EXPECT_FALSE(kelo_has_pending(login->request_uuid));
    } else {
      ASSERT_FALSE(polled.ok());
      // A prefix is compared because a decoding error may carry the parser's own detail after the
      // fixed text.
      EXPECT_TRUE(polled.error().starts_with(c.error)) << polled.error();
      EXPECT_TRUE(kelo_has_pending(login->request_uuid)) << "a failed poll keeps the key pair for the next one";
      // A failed poll leaves the pair behind, and a wait that finds a recorded cancel drops both
      // the pair and the cancel before it polls. One attempt is therefore enough to clean up.
      kelo_cancel_wait(login->request_uuid);
      (void)kelo_wait_authorization(login->request_uuid, 1ms, 1);  // releases the pair
    }
    // Selected by the case's name, so a case renamed in the table must be renamed here too or this
    // check no longer runs.
    if (std::string(c.name) == "other status") {
      EXPECT_NE(out.find("[Kelo] 非200状态: 503, 响应文本: busy"), std::string::npos);
    }
    if (std::string(c.name) == "no key header") {
      EXPECT_NE(out.find("[Kelo] 缺少服务器公钥，响应头如下："), std::string::npos);
    }
  }
}

// When the key header is missing, the console lists the headers that did come: names in lower
// case, equal names next to each other, and a placeholder for a value that is not visible ASCII.
TEST(KeloSignIn, MissingKeyHeaderListsTheResponseHeaders) {
  AccessDesk desk;
  desk.polls = {[](AccessDesk&, const std::string&, httplib::Response& res) {
    res.set_header("X-Trace", "one");
    // Set between the two X-Trace values, so that their being adjacent in the output means
    // something.
    res.set_header("X-Bin", "\xC3\xA9");
    res.set_header("X-Trace", "two");
    res.set_content(R"({"code":200,"msg":"ok","data":{"authorization_data":"","request_uuid":"x"}})",
                    "application/json");
  }};
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok());
  ::testing::internal::CaptureStdout();
  auto polled = kelo_poll_login(login->request_uuid);
  auto lines = lines_of(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(polled.error(), "缺少服务器公钥");
  // Gives the index of a line, or the number of lines when it is absent. "Less than the size"
  // below therefore means "found".
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  ASSERT_LT(at("[Kelo] header x-trace: one"), static_cast<long>(lines.size()));
  EXPECT_EQ(at("[Kelo] header x-trace: two"), at("[Kelo] header x-trace: one") + 1)
      << "values of one name stay together";
  EXPECT_LT(at("[Kelo] header x-bin: <bin>"), static_cast<long>(lines.size()));
  EXPECT_EQ(at("[Kelo] 缺少服务器公钥，响应头如下："), 0);
  kelo_cancel_wait(login->request_uuid);
  (void)kelo_wait_authorization(login->request_uuid, 1ms, 1);
}

// Cancels a wait that is in its pause between two polls and expects it to end without another
// attempt.
TEST(KeloSignIn, CancelDuringThePauseEndsTheWaitAtOnce) {
  AccessDesk desk;
  desk.polls = {AccessDesk::status(204)};
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok());
  // Written by the waiting thread and read after join, which orders the two accesses.
  std::optional<Result<std::string>> ended;
  // A pause that would outlast the test run: only the cancel can end this wait.
  std::thread wait([&] { ended = kelo_wait_authorization(login->request_uuid, std::chrono::hours(1)); });
  // Without this the cancel could come before the first attempt, and the wait would end with zero
  // polls instead of one.
  desk.wait_for_polls(1);
  kelo_cancel_wait(login->request_uuid);
  wait.join();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->error(), "用户已取消");
  EXPECT_EQ(desk.poll_count(), 1) << "no attempt after the cancel";
  EXPECT_FALSE(kelo_has_pending(login->request_uuid));
  EXPECT_FALSE(kelo_cancel_recorded(login->request_uuid));
  // With the pair gone, a later poll for the same id fails for want of a key, not because of the
  // cancel.
  EXPECT_EQ(kelo_poll_login(login->request_uuid).error(), "未找到对应请求的密钥，请重新发起登录");
}

// Compares two ways for a wait to end. A cancel drops the key pair, while running out of attempts
// keeps it so that a later poll can still finish the sign-in.
TEST(KeloSignIn, OnlyACancelSeenByTheWaitReleasesTheKeyPair) {
  struct Case {
    const char* name;
    bool cancel_first;
    AccessDesk::Answer answer;
    std::string error;
    // Polls expected to reach the desk out of the three attempts allowed.
    int polls;
  };
  const Case cases[] = {
      {"cancel before the first attempt", true, AccessDesk::status(204), "用户已取消", 0},
      {"attempts used up", false, AccessDesk::status(204), "轮询超时，未完成授权", 3},
      {"every error retried alike", false, AccessDesk::status(500, "<html>"), "轮询超时，未完成授权", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccessDesk desk;
    desk.polls = {c.answer};
    auto login = kelo_request_login();
    ASSERT_TRUE(login.ok());
    if (c.cancel_first) kelo_cancel_wait(login->request_uuid);
    ::testing::internal::CaptureStdout();
    auto ended = kelo_wait_authorization(login->request_uuid, 1ms, 3);
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ended.error(), c.error);
    EXPECT_EQ(desk.poll_count(), c.polls);
    // Holds for both endings: the wait used up the cancel, or there never was one.
    EXPECT_FALSE(kelo_cancel_recorded(login->request_uuid));
    if (c.cancel_first) {
      EXPECT_FALSE(kelo_has_pending(login->request_uuid));
      EXPECT_EQ(kelo_poll_login(login->request_uuid).error(), "未找到对应请求的密钥，请重新发起登录");
      continue;
    }
    EXPECT_NE(out.find("[Kelo] 轮询超时，结束等待"), std::string::npos);
    // The sign-in can still be completed by a later poll.
    EXPECT_TRUE(kelo_has_pending(login->request_uuid));
    // Three polls have been counted, so the next is number 3 and min(3, 0) picks the sole answer
    // of the new script.
    desk.polls = {AccessDesk::approve("late-approval")};
    auto polled = kelo_poll_login(login->request_uuid);
    ASSERT_TRUE(polled.ok()) << polled.error();
    EXPECT_EQ(polled.value(), "late-approval");
    EXPECT_FALSE(kelo_has_pending(login->request_uuid));
  }
}

// A cancel is recorded even when no wait is running, and even for an id that was never requested.
// The next wait for that id uses it up.
TEST(KeloSignIn, ACancelWithoutAWaitEndsTheNextWaitBeforeItsFirstPoll) {
  AccessDesk desk;
  desk.polls = {AccessDesk::status(204)};
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok());
  // The first wait has ended (attempts used up) when the cancel comes.
  EXPECT_EQ(kelo_wait_authorization(login->request_uuid, 1ms, 1).error(), "轮询超时，未完成授权");
  kelo_cancel_wait(login->request_uuid);
  kelo_cancel_wait("never-requested");
  EXPECT_TRUE(kelo_cancel_recorded(login->request_uuid));
  EXPECT_TRUE(kelo_cancel_recorded("never-requested"));

  // The second id has no key pair, yet its wait reports the cancel and not the missing pair, so
  // the cancel is looked at first.
  for (const std::string& id : {login->request_uuid, std::string("never-requested")}) {
    SCOPED_TRACE(id);
    const int polls = desk.poll_count();
    ::testing::internal::CaptureStdout();
    auto ended = kelo_wait_authorization(id, 1ms);
    auto lines = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(ended.error(), "用户已取消");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[Kelo] 开始轮询授权，request_uuid=" + id, "[Kelo] 检测到用户取消，停止轮询"}));
    // Compared with the count taken before the wait, because the first wait of this test has
    // already made one poll.
    EXPECT_EQ(desk.poll_count(), polls);
    EXPECT_FALSE(kelo_cancel_recorded(id));
    EXPECT_FALSE(kelo_has_pending(id));
  }
}

TEST(KeloSignIn, APollThatSucceedsDespiteACancelLeavesTheCancelRecorded) {
  AccessDesk desk;
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok());
  const std::string id = login->request_uuid;
  desk.polls = {AccessDesk::approve("won-the-race")};
  // A poll made on its own is no wait's: a recorded cancel does not end it.
  kelo_cancel_wait(id);
  auto polled = kelo_poll_login(id);
  ASSERT_TRUE(polled.ok()) << polled.error();
  EXPECT_EQ(polled.value(), "won-the-race");
  EXPECT_FALSE(kelo_has_pending(id));
  EXPECT_TRUE(kelo_cancel_recorded(id));
  // The wait ends on the cancel although the successful poll has released the pair, and by doing
  // so it clears the record.
  EXPECT_EQ(kelo_wait_authorization(id, 1ms).error(), "用户已取消");
  EXPECT_FALSE(kelo_cancel_recorded(id));
}

// Here the cancel comes while a request is in flight, unlike the test that cancels during the
// pause: it has to break off a poll that has no response yet.
TEST(KeloSignIn, CancelEndsAPollThatTheHostNeverAnswers) {
  AccessDesk desk;
  auto gate = std::make_shared<testing::Gate>();
  // Owns no object; its deleter opens the gate when the test is left, also by a failed assertion.
  // It is declared after the desk and so runs before the desk's destructor, which waits for the
  // held handler.
  std::shared_ptr<void> open_at_end(nullptr, [gate](void*) { gate->open(); });
  desk.polls = {[gate](AccessDesk&, const std::string&, httplib::Response&) { gate->wait(); }};
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok());
  auto wait = std::async(std::launch::async,
                         [&] { return kelo_wait_authorization(login->request_uuid, std::chrono::hours(1)); });
  // The handler has reached the gate, so the client is now waiting for a response.
  gate->wait_for_arrivals(1);
  kelo_cancel_wait(login->request_uuid);
  // A guard far beyond the wait for the next progress check: without the cancel reaching
  // the poll, only the gate would end it.
  ASSERT_EQ(wait.wait_for(30s), std::future_status::ready);
  auto ended = wait.get();
  EXPECT_EQ(ended.error(), "用户已取消");
  // Still closed, which shows that the cancel ended the poll and not an answer from the host.
  EXPECT_FALSE(gate->is_open());
  EXPECT_FALSE(kelo_has_pending(login->request_uuid));
  EXPECT_FALSE(kelo_cancel_recorded(login->request_uuid));
}

// Large answers must give neither a long error nor a long console record, whether they are refused
// for size or read in full and then quoted.
TEST(KeloSignIn, AnswersBeyondTheirBoundGiveShortErrorsAndConsoleLines) {
  AccessDesk desk;
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok());
  // 1 << 20 is 1048576 bytes, four times the bound of 262144 named in the expected error.
  const std::string huge(1 << 20, 'x');
  // 200 << 10 is 204800 bytes. With the JSON around it this stays under the bound, so the body is
  // read and the shortening has to happen where the text is quoted.
  const std::string fitting(200 << 10, 'y');
  struct Case {
    const char* name;
    AccessDesk::Answer answer;
    std::string error_start;
  };
  const Case cases[] = {
      {"a body beyond the bound", AccessDesk::status(200, huge, "application/json"), "响应内容过大: 超过 262144 字节"},
      {"an unterminated string", AccessDesk::status(200, R"({"code":200,"msg":")" + fitting, "application/json"),
       "error decoding response body: [json.exception.parse_error.101]"},
      {"a long refusal", AccessDesk::status(200, json{{"code", 403}, {"msg", fitting}}.dump(), "application/json"),
       "轮询失败: yyyy"},
      {"a long error page", AccessDesk::status(500, fitting), "轮询失败: HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One login serves all the cases, since a failed poll keeps the key pair.
    desk.polls = {c.answer};
    ::testing::internal::CaptureStdout();
    auto polled = kelo_poll_login(login->request_uuid);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(polled.ok());
    EXPECT_TRUE(polled.error().starts_with(c.error_start)) << polled.error().substr(0, 200);
    EXPECT_LE(polled.error().size(), 700u);
    EXPECT_LE(out.size(), 700u);
  }
}

// The attempt is announced before the key is looked up, so the record shows a first attempt
// although no request leaves the process.
TEST(KeloSignIn, WaitWithoutAKeyPairStopsWithoutARequest) {
  AccessDesk desk;
  ::testing::internal::CaptureStdout();
  auto ended = kelo_wait_authorization("never-requested", 1ms);
  auto lines = lines_of(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(ended.error(), "未找到对应请求的密钥，请重新发起登录");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[Kelo] 开始轮询授权，request_uuid=never-requested", "[Kelo] 第 1 次轮询...",
                                      "[Kelo] 未找到请求密钥，可能进程已重启或缓存丢失，停止轮询"}));
  // The desk cleared the list when it was made, so this covers the hosts of all the loopback
  // servers since then.
  EXPECT_TRUE(Loopback::get().seen().empty());
}

// A login that fails must not leave a key pair. The 429 and the 201 case carry complete data with
// the id "stored", so a client that kept the pair before checking would be found out.
TEST(KeloSignIn, RequestLoginFailuresStoreNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
  };
  // A 429 is decided by status alone, although its body reads as a success. For a 500 the body is
  // still parsed, so a JSON refusal gives its msg and an HTML page gives the decoding error.
  const Case cases[] = {
      {"429", 429, R"({"code":200,"msg":"ok","data":{"authorization_url":"u","request_uuid":"stored"}})",
       "请求过于频繁 (429)"},
      {"500 with a JSON refusal", 500, R"({"code":500,"msg":"服务维护中","data":null})", "请求授权失败: 服务维护中"},
      {"500 with an HTML page", 500, "<html>oops</html>", "error decoding response body"},
      {"code another 2xx than 200", 200,
       R"({"code":201,"msg":"已创建","data":{"authorization_url":"u","request_uuid":"stored"}})",
       "请求授权失败: 已创建"},
      {"no data", 200, R"({"code":200,"msg":"ok","data":null})", "响应缺少 data"},
      {"code of another type", 200, R"({"code":"200","msg":"ok"})", "error decoding response body"},
      {"data without the id", 200, R"({"code":200,"msg":"ok","data":{"authorization_url":"u"}})",
       "error decoding response body"},
      {"refusal whose data does not fit", 500, R"({"code":500,"msg":"服务维护中","data":{"authorization_url":"u"}})",
       "error decoding response body"},
      {"refusal whose data is a number", 200, R"({"code":401,"msg":"拒绝","data":5})", "error decoding response body"},
      {"refusal without data", 200, R"({"code":401,"msg":"拒绝"})", "请求授权失败: 拒绝"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccessDesk desk;
    desk.login_answer = [&](httplib::Response& res) {
      res.status = c.status;
      // Sent as JSON even for the HTML page, so that case fails on the content and not on its
      // type.
      res.set_content(c.body, "application/json");
    };
    auto login = kelo_request_login();
    ASSERT_FALSE(login.ok());
    EXPECT_TRUE(login.error().starts_with(c.error)) << login.error();
    EXPECT_FALSE(kelo_has_pending("stored"));
  }
}

// When the host hands out the same id twice, the later key pair takes the place of the earlier
// one.
TEST(KeloSignIn, SecondRequestWithTheSameIdReplacesTheKeyPair) {
  AccessDesk desk;
  desk.next_ids = {"same", "same"};
  ASSERT_TRUE(kelo_request_login().ok());
  auto first_key = desk.keys_sent.at(0);
  ASSERT_TRUE(kelo_request_login().ok());
  ASSERT_NE(first_key, desk.keys_sent.at(1));

  // The client now holds just the second pair, so a box for the first key cannot be opened. That
  // failure keeps the pair, which lets the poll below succeed once the right key is filed.
  desk.client_keys["same"] = first_key;  // the box for the replaced key
  desk.polls = {AccessDesk::approve("old")};
  EXPECT_EQ(kelo_poll_login("same").error(), "解密失败");
  desk.client_keys["same"] = desk.keys_sent.at(1);
  EXPECT_EQ(kelo_poll_login("same").value(), "old");
}

// 32 bytes take 44 characters, of which the last is one "=". The text must avoid "+" and "/",
// which belong to the standard alphabet.
TEST(KeloKeys, PublicKeyTextIsUrlSafeBase64OfAFreshKey) {
  auto a = kelo_generate_public_key();
  auto b = kelo_generate_public_key();
  EXPECT_NE(a, b);
  for (const auto& text : {a, b}) {
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    EXPECT_EQ(text.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(b64_decode_any(text).value().size(), 32u);
  }
}

TEST(KeloKeys, DecodingAcceptsEitherAlphabetAndMissingPadding) {
  // "-_8=" holds the values 62, 63 and 60, the bits 111110 111111 111100, which give FB FF and two
  // unused zero bits. In "QR==" the R is 17, so its unused low bits are 0001 and the text is
  // refused. A lone "Q" has six bits, too few for a byte. 0xAF is "/" with the top bit set, which
  // a lookup that dropped that bit would accept; its literal is split because the hex escape would
  // otherwise take in the 8.
  const std::pair<std::string, std::optional<std::vector<uint8_t>>> cases[] = {
      {"", std::vector<uint8_t>{}},
      {"-_8=", std::vector<uint8_t>{0xFB, 0xFF}},
      {"+/8=", std::vector<uint8_t>{0xFB, 0xFF}},
      {"-_8", std::vector<uint8_t>{0xFB, 0xFF}},
      {"+/8", std::vector<uint8_t>{0xFB, 0xFF}},
      {"QQ", std::vector<uint8_t>{'A'}},
      {"-/8=", std::nullopt},    // mixed alphabets
      {"QQ= ", std::nullopt},    // blank
      {"QQ==\n", std::nullopt},  // line break
      {"QR==", std::nullopt},    // unused bits set
      {"Q", std::nullopt},
      {"QQ===", std::nullopt},
      {"*A==", std::nullopt},
      {"+\xaf"
       "8=",
       std::nullopt},  // a byte above 0x7F where "/" stands
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    auto decoded = b64_decode_any(text);
    // An empty vector is still a value, so the empty text counts as decoded.
    if (bytes) {
      ASSERT_TRUE(decoded.ok());
      EXPECT_EQ(decoded.value(), *bytes);
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), "base64 解码失败");
    }
  }
}

}  // namespace
}  // namespace pq::access
