/*
 * Tests how the client's version is found, reported and stored, and how a missing client is
 * announced. Fake clients are shell scripts whose output, exit code and streams vary by table row;
 * each row fixes the JSON answer, the version left in the settings and the log events. Trouble
 * with the client itself comes back as text in the version field, while unreadable settings make
 * the command fail. The last test covers picking the version word out of the output by itself.
 */
#include <gtest/gtest.h>

#include "shell/config.h"
#include "support.h"
#include "tunnel/version.h"

namespace pq::tunnel {
namespace {

using namespace testing;
using nlohmann::json;

// Differs from the default name frpc_linux_amd64, so a result with this name must have come from
// the stored settings.
constexpr const char* kClient = "frpc_test_client";

class Version : public ::testing::Test {
 protected:
  // nlohmann::json sorts object keys and dumps without spaces, so the whole answer can be compared
  // as text.
  std::string answer_for(const std::string& filename, const std::string& version) const {
    return json{{"filename", filename}, {"path", (data.dir / filename).string()}, {"version", version}}.dump();
  }
  DataDir data;
  EventRecorder events;
};

// An empty stored means that the earlier version must survive, and an empty logged means that no
// log event may appear. With prefix set, only the start of the version is compared, and filename
// and path are not.
struct VersionCase {
  const char* what;
  std::string script;                 // body of the fake client; empty: no file
  std::string version;                // the answer's `version`, or its prefix
  std::optional<std::string> stored;  // frpc_version afterwards
  std::optional<std::string> logged;  // the "检测到本地版本:" line, if any
  bool prefix = false;
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class VersionTable : public Version, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTable, AnswersAndRecords) {
  const auto& c = GetParam();
  // The version "before" is planted so that a run that stores nothing can be told from one that
  // does.
  write_settings(kClient, "before");
  // The guard lets the script go on only when it gets exactly one argument, -v. Any other call
  // exits with 9 and spoils the expected answer.
  if (!c.script.empty()) write_script(data.dir / kClient, "[ \"$#\" = 1 ] && [ \"$1\" = -v ] || exit 9\n" + c.script);

  // Both output streams have to be drained while the client runs. One row writes 300000 bytes to
  // stderr before its stdout line; reading stdout to its end first would leave both sides waiting
  // once the stderr pipe is full.
  auto answer = get_frpc_cli_version();
  ASSERT_TRUE(answer) << c.what << ": " << answer.error();
  auto parsed = json::parse(answer.value());
  std::string version = parsed.at("version");
  if (c.prefix) {
    EXPECT_TRUE(version.starts_with(c.version)) << c.what << ": " << version;
  } else {
    EXPECT_EQ(answer.value(), answer_for(kClient, c.version)) << c.what;
  }
  EXPECT_EQ(shell::load_config()->frpc_version, c.stored.value_or("before")) << c.what;
  auto logged = events.messages("log");
  if (c.logged) {
    EXPECT_EQ(logged, std::vector<std::string>{*c.logged}) << c.what;
  } else {
    EXPECT_TRUE(logged.empty()) << c.what;
  }
}

// Only the head of long output is kept, but all of it is checked as UTF-8. "frpc version 0.52.0"
// and its line feed take 20 bytes, hence kKeptVersionOutput - 20 letters after them. In the 汉 row,
// "v2" with its line feed is 3 bytes and 2340 lines of 7 bytes bring it to 16383; the next
// character would need 3 more and is left out whole. The bad byte follows 3 + 1000000 good ones,
// so its index is 1000003.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTable,
    ::testing::Values(
        VersionCase{"one word and a line feed", "echo 0.51.2", "0.51.2", "0.51.2", "检测到本地版本:0.51.2\n"},
        VersionCase{"name and version on one line", "echo 'frpc version v0.51.2'", "v0.51.2", "v0.51.2",
                    "检测到本地版本:frpc version v0.51.2\n"},
        VersionCase{"crlf and further lines", "printf 'frpc 1.2  \\r\\nbuilt today\\n'", "1.2", "1.2",
                    "检测到本地版本:frpc 1.2  \r\nbuilt today\n"},
        VersionCase{"no line end", "printf 'v9'", "v9", "v9", "检测到本地版本:v9"},
        VersionCase{"prints nothing", "exit 0", "未知版本", std::nullopt, "检测到本地版本:"},
        VersionCase{"blank first line", "printf '  \\t\\nv2\\n'", "未知版本", std::nullopt,
                    "检测到本地版本:  \t\nv2\n"},
        VersionCase{"fails with a message", "echo 'unknown flag' >&2; echo 1.0; exit 2", "获取版本错误: unknown flag\n",
                    std::nullopt, std::nullopt},
        VersionCase{"killed by a signal", "printf 'dying\\377' >&2; kill -9 $$", "获取版本错误: dying\xEF\xBF\xBD",
                    std::nullopt, std::nullopt},
        VersionCase{"output not utf-8", "printf 'v1\\377\\n'", "解析输出错误: ", std::nullopt, std::nullopt, true},
        VersionCase{"both streams large", "head -c 300000 /dev/zero >&2; echo 3.3", "3.3", "3.3",
                    "检测到本地版本:3.3\n"},
        VersionCase{"output far beyond the kept head",
                    "echo 'frpc version 0.52.0'; head -c 20000000 /dev/zero | tr '\\0' y", "0.52.0", "0.52.0",
                    "检测到本地版本:frpc version 0.52.0\n" + std::string(kKeptVersionOutput - 20, 'y')},
        VersionCase{"the head ends before a character it cannot hold whole", "echo v2; yes 汉汉 | head -n 100000", "v2",
                    "v2", "检测到本地版本:v2\n" + repeated("汉汉\n", 2340)},
        VersionCase{"a bad byte far beyond the head", "echo v1; head -c 1000000 /dev/zero | tr '\\0' y; printf '\\377'",
                    "解析输出错误: invalid utf-8 sequence from index 1000003", std::nullopt, std::nullopt},
        VersionCase{"a large error text", "head -c 1000000 /dev/zero | tr '\\0' e >&2; exit 1",
                    "获取版本错误: " + std::string(kKeptVersionOutput, 'e'), std::nullopt, std::nullopt},
        VersionCase{"file missing", "", "未知", std::nullopt, std::nullopt}));

// The file exists but has no execute bit, so the exec fails, for root as well. The system's
// message becomes the version and the command still succeeds.
TEST_F(Version, ClientThatCannotBeExecuted) {
  write_settings(kClient);
  write_file(data.dir / kClient, "#!/bin/sh\necho 1\n", fs::perms(0644));
  EXPECT_EQ(get_frpc_cli_version().value(), answer_for(kClient, "错误: Permission denied"));
}

// Joining an empty name leaves the directory's path with a trailing slash. It exists, so it is not
// reported as missing, and executing a directory is refused with the same error as a file without
// the execute bit.
TEST_F(Version, EmptyFileNameRunsTheDataDirectory) {
  write_settings("");
  auto answer = json::parse(get_frpc_cli_version().value());
  EXPECT_EQ(answer.at("filename"), "");
  EXPECT_EQ(answer.at("path"), (data.dir / "").string());
  EXPECT_EQ(answer.at("version"), "错误: Permission denied");
}

// A script with the default name is in place, yet the answer is the one for an unknown version:
// the first call only stores the name. The absent file and the empty event list both speak against
// a run.
TEST_F(Version, FreshSettingsStoreTheDefaultNameWithoutRunningAnything) {
  write_settings(std::nullopt);
  write_script(data.dir / "frpc_linux_amd64", "echo ran > ran.txt; echo 1.0");
  EXPECT_EQ(get_frpc_cli_version().value(), answer_for("frpc_linux_amd64", "未知"));
  EXPECT_EQ(shell::load_config()->frpc_filename, "frpc_linux_amd64");
  EXPECT_FALSE(fs::exists(data.dir / "ran.txt"));
  EXPECT_TRUE(events.events().empty());
}

// JSON text must be UTF-8, and nlohmann's dump throws on a stray byte by default. The 0xff
// therefore has to become U+FFFD (EF BF BD) in the answer, while the real directory keeps its
// name.
TEST_F(Version, PathBytesThatAreNotUtf8AreReplaced) {
  fs::path odd = data.dir / "dir\xff";
  fs::create_directories(odd);
  // Moved before the settings are written, so that they are saved under the odd directory.
  shell::set_app_dir(odd);
  write_settings(kClient);
  auto answer = json::parse(get_frpc_cli_version().value());
  EXPECT_EQ(answer.at("path"), (data.dir / "dir\xEF\xBF\xBD" / kClient).string());
  EXPECT_EQ(answer.at("version"), "未知");
}

TEST_F(Version, BrokenSettingsFailEveryCommand) {
  // The JSON breaks off after the colon. All three commands must report the parse error rather
  // than fall back to defaults.
  write_file(data.dir / "config.json", "{\"frpc_filename\": ");
  for (auto* command : {&get_frpc_cli_version, &get_frpc_version, &check_and_download}) {
    auto answer = (*command)();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("解析配置文件失败: ")) << answer.error();
  }
}

// With no version stored the answer is an empty string, not an error.
TEST_F(Version, RecordedVersion) {
  write_settings(kClient);
  EXPECT_EQ(get_frpc_version().value(), "");
  write_settings(kClient, "v0.51.2");
  EXPECT_EQ(get_frpc_version().value(), "v0.51.2");
}

struct PresenceCase {
  const char* what;
  std::optional<std::string> filename;
  bool make_file;
  std::string answer;
  std::vector<std::string> logged;
};

class Presence : public Version, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(Presence, AnnouncesAMissingClient) {
  const auto& c = GetParam();
  write_settings(c.filename);
  // One byte without the execute bit is enough: this command asks whether the file exists, not
  // whether it can run.
  if (c.make_file) write_file(data.dir / kClient, "x");
  auto answer = check_and_download();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), c.answer) << c.what;
  EXPECT_EQ(events.messages("log"), c.logged) << c.what;
  size_t announced = 0;
  for (const auto& e : events.events()) {
    if (e.name == "need_download") {
      EXPECT_EQ(e.payload, json(true));
      ++announced;
    }
  }
  // The event must come exactly once when a download is needed and not at all otherwise; a
  // repeated announcement fails too.
  EXPECT_EQ(announced, c.answer == "需要下载 frpc" ? 1u : 0u) << c.what;
}

// No name and an empty name differ. Without one the client counts as missing and a log line says
// so, while "" leads to the data directory, which exists and so counts as present.
INSTANTIATE_TEST_SUITE_P(
    Cases, Presence,
    ::testing::Values(PresenceCase{"no file name", std::nullopt, false, "需要下载 frpc", {"frpc 文件名为空"}},
                      PresenceCase{"file missing", kClient, false, "需要下载 frpc", {}},
                      PresenceCase{"file present", kClient, true, "frpc 已存在", {}},
                      PresenceCase{"empty name is the data directory", "", false, "frpc 已存在", {}}));

TEST(VersionToken, LastWordOfTheFirstLine) {
  struct Case {
    const char* output;
    const char* token;
  };
  for (auto [output, token] : {Case{"a b c\nd", "c"}, Case{"  v1  ", "v1"}, Case{"\nv1", ""}, Case{"", ""},
                               Case{"frpc\u3000v2\n", "v2"}, Case{"x\r\n", "x"}}) {
    EXPECT_EQ(version_token(output), token) << output;
  }
}

}  // namespace
}  // namespace pq::tunnel
