/*
 * Checks how a version feed becomes an answer, at two levels, by scripting the replies of a
 * loopback HTTP server. The first half calls check_update_at and check_update and compares the
 * JSON answer and the console lines captured between start and stop. The second half builds an
 * updater from Settings and looks at the Update, the empty result or the error that its check
 * gives back. A reply has to be served under its path before the check that reads it runs.
 */
#include "update/check.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/desktop/updater.h"
#include "support.h"

namespace pq::update {
namespace {

using nlohmann::json;
using pq::testing::operator_server;
using pq::testing::Served;
using pq::testing::StdoutLines;

// A loopback port that nothing listens on.
int closed_port() {
  // The zeroed address leaves sin_port at 0, so bind lets the kernel choose a free port.
  // getsockname then reports which one, and closing the socket leaves no listener there, so a
  // connection attempt is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One scripted reply and what must come of it. When error is set, answer and server_line are not
// looked at; otherwise a null answer means that no newer version was found.
struct FeedCase {
  const char* what;
  int status;
  std::string body;
  json answer;              // when ok
  const char* error;        // expected error prefix, or nullptr
  const char* server_line;  // expected "服务器版本" line, or nullptr
};

// 0.10.0 has to count as newer than 0.8.1: its second part compares as 10 against 8, where a text
// comparison would put it lower. A feed without a usable version string gives a null answer, not
// an error, and prints no server line. The last two rows lie on either side of the 1048576-byte
// bound: 900 << 10 is 921600 bytes and reaches the JSON parser, 2 << 20 is 2097152 bytes and is
// rejected for its size.
TEST(CheckUpdate, AnswersTheFeedsNewerVersionOrNullOrTheError) {
  const FeedCase cases[] = {
      {"newer", 200, R"({"version":"0.8.2","notes":"修复若干问题","pub_date":"2026-01-01T00:00:00Z"})",
       json{{"title", "发现新版本"}, {"latest", "0.8.2"}, {"msg", "修复若干问题"}}, nullptr, "服务器版本: 0.8.2"},
      {"newer with v", 200, R"({"version":"v0.8.2"})", json{{"title", "发现新版本"}, {"latest", "v0.8.2"}, {"msg", ""}},
       nullptr, "服务器版本: v0.8.2"},
      {"same", 200, R"({"version":"0.8.1","notes":"x"})", nullptr, nullptr, "服务器版本: 0.8.1"},
      {"same with v", 200, R"({"version":"v0.8.1"})", nullptr, nullptr, "服务器版本: v0.8.1"},
      {"older with more parts", 200, R"({"version":"0.8"})", nullptr, nullptr, "服务器版本: 0.8"},
      {"notes a number", 200, R"({"version":"0.10.0","notes":5})",
       json{{"title", "发现新版本"}, {"latest", "0.10.0"}, {"msg", ""}}, nullptr, "服务器版本: 0.10.0"},
      {"no version", 200, R"({"notes":"x"})", nullptr, nullptr, nullptr},
      {"version a number", 200, R"({"version":9})", nullptr, nullptr, nullptr},
      {"not an object", 200, R"(["0.9.0"])", nullptr, nullptr, nullptr},
      {"204 without body", 204, "", nullptr, "error decoding response body: ", nullptr},
      {"not JSON", 200, "<html>oops</html>", nullptr, "error decoding response body: ", nullptr},
      {"404", 404, "", nullptr, "API 请求失败: 404 Not Found", nullptr},
      {"503 with a JSON body", 503, R"({"version":"9.9.9"})", nullptr, "API 请求失败: 503 Service Unavailable",
       nullptr},
      // The reader quotes what it read: its words are kept, cut short.
      {"an unterminated string", 200, R"({"notes":")" + std::string(900 << 10, 'n'), nullptr,
       "error decoding response body: [json.exception.parse_error.101] parse error at line 1", nullptr},
      {"beyond the bound", 200, R"({"notes":")" + std::string(2 << 20, 'n') + R"("})", nullptr,
       "响应内容过大: 超过 1048576 字节", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/feed-" + std::to_string(++n);
    operator_server().serve(path, Served{c.status, c.body});
    StdoutLines out;
    out.start();
    auto answer = check_update_at(operator_server().url(path));
    auto lines = out.stop();
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines[0], "当前版本: 0.8.1") << c.what;
    if (c.error) {
      ASSERT_FALSE(answer.ok()) << c.what;
      EXPECT_TRUE(answer.error().starts_with(c.error)) << c.what << ": " << answer.error().substr(0, 300);
      // The unterminated string is over 900000 bytes long and the parser's message quotes what it
      // read, so this holds only if that message was shortened.
      EXPECT_LE(answer.error().size(), 700u) << c.what;
      EXPECT_EQ(lines, (std::vector<std::string>{"当前版本: 0.8.1", "检查更新失败: " + answer.error()})) << c.what;
      continue;
    }
    ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
    EXPECT_EQ(answer.value(), c.answer) << c.what;
    std::vector<std::string> expected = {"当前版本: 0.8.1"};
    if (c.server_line) expected.push_back(c.server_line);
    EXPECT_EQ(lines, expected) << c.what;
  }
}

TEST(CheckUpdate, ConnectionFailureIsPrintedAndAnswered) {
  StdoutLines out;
  out.start();
  auto answer = check_update_at("http://127.0.0.1:" + std::to_string(closed_port()) + "/updater/pmqel");
  auto lines = out.stop();
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
  // The prefix belongs to the console line; the caller gets the bare cause.
  EXPECT_EQ(answer.error().find("检查更新失败"), std::string::npos);
  EXPECT_EQ(lines, (std::vector<std::string>{"当前版本: 0.8.1", "检查更新失败: " + answer.error()}));
}

TEST(CheckUpdate, TheCommandAsksTheOperatorHostsFeed) {
  operator_server().serve("/updater/pmqel", Served{200, R"({"version":"0.9.0","notes":"新"})"});
  // The server may have seen this path before, so the test compares hit counts instead of
  // expecting 1.
  int before = operator_server().hits("/updater/pmqel");
  auto answer = check_update();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), (json{{"title", "发现新版本"}, {"latest", "0.9.0"}, {"msg", "新"}}));
  EXPECT_EQ(operator_server().hits("/updater/pmqel"), before + 1);
}

}  // namespace
}  // namespace pq::update

namespace pq::platform::updater {
namespace {

using nlohmann::json;
using pq::testing::operator_server;
using pq::testing::Served;

// A non-empty key is needed even though a check verifies no package, since make_updater refuses an
// empty one.
Settings settings_for(std::vector<std::string> endpoints, std::string version = "0.8.1") {
  Settings s;
  s.endpoints = std::move(endpoints);
  s.public_key = "unused by check";
  s.current_version = std::move(version);
  return s;
}

// Serves the reply, builds an updater whose single endpoint is that path, and runs its check. An
// error from make_updater comes back in the same Result as an error from check, and success holds
// either an Update or an empty optional.
Result<std::optional<Update>> check_feed(const std::string& path, Served answer, std::string version = "0.8.1") {
  operator_server().serve(path, std::move(answer));
  auto updater = make_updater(settings_for({operator_server().url(path)}, std::move(version)));
  if (!updater) return fail(updater.error());
  return updater->check();
}

TEST(UpdaterCheck, PicksThisPlatformsEntryOrTheDirectOne) {
  json platforms = {{"version", "0.9.0"},
                    {"notes", "n"},
                    {"pub_date", "2026-02-03T04:05:06Z"},
                    {"platforms",
                     {{"windows-x86_64", {{"url", "https://x/w.exe"}, {"signature", "c2lnLXc="}}},
                      {"linux-x86_64", {{"url", "https://x/l.AppImage"}, {"signature", "c2lnLWw="}}}}}};
  auto update = check_feed("/svc-platforms", Served{200, platforms.dump()});
  ASSERT_TRUE(update.ok()) << update.error();
  ASSERT_TRUE(update.value().has_value());
  EXPECT_EQ(update.value()->url, "https://x/l.AppImage");
  EXPECT_EQ(update.value()->signature, "c2lnLWw=");
  EXPECT_EQ(update.value()->version, "0.9.0");
  EXPECT_EQ(update.value()->notes, "n");
  EXPECT_EQ(update.value()->pub_date, "2026-02-03T04:05:06Z");

  // Without a platforms object the url and signature come from the top level. The v in front of
  // the version is accepted, and the absent pub_date stays an empty optional.
  auto direct =
      check_feed("/svc-direct", Served{200, R"({"version":"v1.0.0","url":"https://x/p","signature":"cw=="})"});
  ASSERT_TRUE(direct.ok()) << direct.error();
  ASSERT_TRUE(direct.value().has_value());
  EXPECT_EQ(direct.value()->url, "https://x/p");
  EXPECT_FALSE(direct.value()->pub_date.has_value());
}

TEST(UpdaterCheck, NoUpdateUnlessNewerEvenWhenThePlatformIsMissing) {
  for (const char* version : {"0.8.1", "v0.8.1", "0.8.1-rc.1", "0.8.0", "0.8.1+build.7"}) {
    json feed = {{"version", version}, {"platforms", {{"darwin-aarch64", {{"url", "u"}, {"signature", "s"}}}}}};
    auto update = check_feed("/svc-older", Served{200, feed.dump()});
    ASSERT_TRUE(update.ok()) << version << ": " << update.error();
    EXPECT_FALSE(update.value().has_value()) << version;
  }
  // Both sides are pre-releases of 0.9.0, so the last number decides: 2 is above 1.
  auto pre = check_feed("/svc-pre", Served{200, R"({"version":"0.9.0-rc.2","url":"u","signature":"s"})"}, "0.9.0-rc.1");
  ASSERT_TRUE(pre.ok()) << pre.error();
  EXPECT_TRUE(pre.value().has_value());
}

TEST(UpdaterCheck, UnusableFeedsAreErrors) {
  struct Case {
    const char* what;
    Served answer;
    const char* error;
  };
  // The well-formed versions here are 0.9.0, newer than 0.8.1, so the check cannot end early with
  // no update before it reaches the bad part.
  const Case cases[] = {
      {"platform missing",
       Served{200, R"({"version":"0.9.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"},
       "offers no package for linux-x86_64"},
      {"platforms not an object", Served{200, R"({"version":"0.9.0","platforms":[]})"}, "platforms"},
      {"entry without signature", Served{200, R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":"u"}}})"},
       "lacks its url or signature"},
      {"direct without url", Served{200, R"({"version":"0.9.0","signature":"s"})"}, "lacks its url or signature"},
      {"not JSON", Served{200, "version=0.9.0"}, "not JSON"},
      {"not an object", Served{200, "[]"}, "not a JSON object"},
      {"no version", Served{200, R"({"url":"u","signature":"s"})"}, "no version"},
      {"not a semantic version", Served{200, R"({"version":"latest","url":"u","signature":"s"})"},
       "not a semantic version: latest"},
      {"HTTP error", Served{500, "{}"}, "answered 500 Internal Server Error"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto update = check_feed("/svc-bad-" + std::to_string(++n), c.answer);
    ASSERT_FALSE(update.ok()) << c.what;
    EXPECT_NE(update.error().find(c.error), std::string::npos) << c.what << ": " << update.error();
  }
}

TEST(UpdaterCheck, TriesTheNextEndpointWhenOneIsDown) {
  operator_server().serve("/svc-second", Served{200, R"({"version":"0.9.0","url":"u","signature":"s"})"});
  // The unreachable endpoint comes first, so an update can only come from the second.
  auto updater = make_updater(settings_for({"http://127.0.0.1:1/none", operator_server().url("/svc-second")}));
  ASSERT_TRUE(updater.ok());
  auto update = updater->check();
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_TRUE(update.value().has_value());
}

// Each Settings breaks one thing: no endpoint, an empty key, or a current version without the
// third number that semantic versioning requires.
TEST(UpdaterSettings, RefusesSettingsThatCannotWork) {
  Settings no_feed = settings_for({});
  Settings no_key = settings_for({"http://127.0.0.1:1/"});
  no_key.public_key.clear();
  Settings bad_version = settings_for({"http://127.0.0.1:1/"}, "0.8");
  EXPECT_FALSE(make_updater(no_feed).ok());
  EXPECT_FALSE(make_updater(no_key).ok());
  EXPECT_FALSE(make_updater(bad_version).ok());
}

}  // namespace
}  // namespace pq::platform::updater
