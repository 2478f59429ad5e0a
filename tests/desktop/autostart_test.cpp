/*
 * Checks the autostart entry written to disk, and the toggle, check and debug commands built on an
 * autostart service. The entry tests use the real XDG service with its folders moved into a
 * temporary home. The command tests replace the service with one that answers from a script and
 * the waiting function with one that records, so retries run without delay and both the reads and
 * the pauses can be compared exactly. The last test covers the timestamp format used in the debug
 * report.
 */
#include <gtest/gtest.h>

#include <deque>

#include "platform/desktop/autostart_service.h"
#include "shell/autostart.h"
#include "support.h"

namespace {

using namespace desktop_test;
using nlohmann::json;
using std::chrono::milliseconds;

// --- the XDG entry ------------------------------------------------------------------

class XdgEntry : public ::testing::Test {
 protected:
  // Both variables point into the temporary folder, so enable and disable work there and not on
  // the autostart folder of whoever runs the tests.
  void SetUp() override {
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  }
  TempDir home{"pq-desktop"};
  ScopedEnv env;
};

TEST_F(XdgEntry, EnableWritesAnEntryThatStartsTheProgramWithTheFlag) {
  // The space in the program's path is there to make quoting necessary.
  pq::platform::XdgAutostart service("Pelimor-Qel", {"--autostart"}, "/opt/Pelimor Qel/pelimor_qel");
  EXPECT_EQ(service.entry_path().value(), home.path() / "cfg" / "autostart" / "Pelimor-Qel.desktop");
  ASSERT_TRUE(service.enable().ok());
  g_autoptr(GKeyFile) file = g_key_file_new();
  // The entry is read back with GLib's key file parser, which also undoes the file's own escapes,
  // so the string compared below is the Exec value itself.
  ASSERT_TRUE(g_key_file_load_from_file(file, service.entry_path().value().c_str(), G_KEY_FILE_NONE, nullptr));
  g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  EXPECT_STREQ(exec, "\"/opt/Pelimor Qel/pelimor_qel\" --autostart");
  // What a session manager would run: exactly the program and the one flag.
  gint argc = 0;
  g_auto(GStrv) argv = nullptr;
  // Without the quotes the path would split at its space and give three arguments instead of two.
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[0], "/opt/Pelimor Qel/pelimor_qel");
  EXPECT_STREQ(argv[1], "--autostart");
  EXPECT_EQ(service.is_enabled().value(), true);

  ASSERT_TRUE(service.disable().ok());
  EXPECT_FALSE(fs::exists(service.entry_path().value()));
  EXPECT_EQ(service.is_enabled().value(), false);
  // Disabling when no entry is left counts as success.
  EXPECT_TRUE(service.disable().ok());
}

TEST_F(XdgEntry, TheEntryFollowsTheHomeOfNowAndStartsTheProgramThatRuns) {
  // GLib keeps the first home folder it reads; the entry follows HOME as it is.
  (void)g_get_home_dir();
  TempDir later{"pq-desktop"};
  env.set("HOME", later.path().string());
  // The XDG base directory rules have relative paths ignored, so the entry falls back to `.config`
  // under the present HOME.
  env.set("XDG_CONFIG_HOME", "relative/config");
  // Names a file that does not exist, so it must not become the program to start.
  env.set("APPIMAGE", (later.path() / "gone.AppImage").string());
  // Without a program path the service finds the program itself.
  pq::platform::XdgAutostart service("App", {"--autostart"});
  EXPECT_EQ(service.entry_path().value(), later.path() / ".config" / "autostart" / "App.desktop");
  ASSERT_TRUE(service.enable().ok());
  g_autoptr(GKeyFile) file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, service.entry_path().value().c_str(), G_KEY_FILE_NONE, nullptr));
  g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  // Here the running program is the test binary. The expected line has no quotes, so it holds only
  // while that binary's path needs none.
  EXPECT_EQ(std::string(exec), fs::read_symlink("/proc/self/exe").string() + " --autostart");
}

TEST_F(XdgEntry, DeactivatedOrBrokenEntries) {
  pq::platform::XdgAutostart service("App", {"--autostart"}, "/bin/app");
  struct Case {
    std::string text;
    std::optional<bool> enabled;  // nullopt: reading fails
  };
  // An entry counts as off when it is hidden, has the GNOME key set to false, or lacks the Desktop
  // Entry group. Text that cannot be parsed is an error, not a plain false.
  const std::vector<Case> cases = {
      {"[Desktop Entry]\nType=Application\nExec=/bin/app --autostart\n", true},
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Other]\nA=b\n", false},
      {"not [a desktop = entry\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(service.entry_path().value(), c.text);
    auto state = service.is_enabled();
    if (c.enabled) {
      ASSERT_TRUE(state.ok()) << c.text << state.error();
      EXPECT_EQ(state.value(), *c.enabled) << c.text;
    } else {
      ASSERT_FALSE(state.ok()) << c.text;
      // rfind from position 0 tests for a prefix; the rest of the message is left open.
      EXPECT_EQ(state.error().rfind("读取自启动项失败: ", 0), 0u) << state.error();
    }
  }
}

TEST_F(XdgEntry, ExecLineQuotingFollowsDesktopEntryRules) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  // Plain words stay bare, and a space forces quotes. Inside quotes the dollar sign, backquote,
  // double quote and backslash each get a backslash. A percent sign is doubled because Exec uses
  // it for field codes, and an empty argument becomes a pair of quotes so that it does not vanish.
  const std::vector<Case> cases = {
      {{"/usr/bin/app", "--autostart"}, "/usr/bin/app --autostart"},
      {{"/a b/app"}, "\"/a b/app\""},
      {{"/x/$HOME`q`\"\\"}, "\"/x/\\$HOME\\`q\\`\\\"\\\\\""},
      {{"/x/100%"}, "\"/x/100%%\""},
      {{""}, "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(pq::platform::desktop_exec_line(c.argv), c.line);
}

// --- the command bodies with a scripted service -------------------------------------

// Each read answers the next scripted value; enable and disable answer their script
// and, when they succeed, change what later reads see after `lag` reads.
class ScriptedService : public pq::platform::AutostartService {
 public:
  // The script alone decides what is read; enable and disable do not alter it, so a case must list
  // the state it expects to be seen after a change.
  std::deque<pq::Result<bool>> reads;
  std::deque<pq::Result<void>> changes;
  int read_count = 0;
  int change_count = 0;

  pq::Result<bool> is_enabled() override {
    ++read_count;
    // One read too many gets an error instead of popping from an empty deque, which would be
    // undefined.
    if (reads.empty()) return pq::fail("script ended");
    auto next = reads.front();
    reads.pop_front();
    return next;
  }
  pq::Result<void> enable() override { return change(); }
  pq::Result<void> disable() override { return change(); }

 private:
  pq::Result<void> change() {
    ++change_count;
    // An empty script means success, so only cases with failing changes need to list them.
    if (changes.empty()) return {};
    auto next = changes.front();
    changes.pop_front();
    return next;
  }
};

// Stands in for sleeping: each pause is noted in milliseconds and returns at once. The function
// keeps a pointer to this object, which must outlive it.
struct Waits {
  std::vector<long> seen;
  pq::shell::Wait fn() {
    return [this](milliseconds d) { seen.push_back(static_cast<long>(d.count())); };
  }
};

pq::Result<bool> ok(bool v) { return v; }
pq::Result<bool> bad(const char* text) { return pq::fail(text); }

// The cases describe up to three attempts. Each reads the state, ends if it is as wanted,
// otherwise makes the change, waits 200 ms and reads again. Between attempts there are 500 ms, and
// none after the last. When all fail, the answer carries the error of the last attempt.
TEST(ToggleAutoStart, ScriptsOfReadsAndChanges) {
  struct Case {
    const char* name;
    bool enable;
    std::vector<pq::Result<bool>> reads;
    std::vector<pq::Result<void>> changes;
    std::optional<std::string> error;  // nullopt: answers null
    std::vector<long> waits;
    int changes_made;
  };
  // In `shows_late_then_found` the verifying read after 200 ms still says false, and after 500 ms
  // the next attempt finds true and ends without a second change. In `disable_fails_once` the
  // denied change skips the 200 ms wait and the verifying read, so the pauses are 500 then 200
  // with three reads in all.
  const std::vector<Case> cases = {
      {"already_as_wanted", true, {ok(true)}, {}, std::nullopt, {}, 0},
      {"enable_takes_effect", true, {ok(false), ok(true)}, {}, std::nullopt, {200}, 1},
      {"disable_takes_effect", false, {ok(true), ok(false)}, {}, std::nullopt, {200}, 1},
      {"reads_always_fail", true, {bad("busy"), bad("busy"), bad("gone")}, {}, "检查状态失败: gone", {500, 500}, 0},
      {"shows_late_then_found", true, {ok(false), ok(false), ok(true)}, {}, std::nullopt, {200, 500}, 1},
      {"never_shows",
       true,
       {ok(false), ok(false), ok(false), ok(false), ok(false), ok(false)},
       {},
       "操作未生效: 目标状态 true 但当前状态为 false",
       {200, 500, 200, 500, 200},
       3},
      {"disable_never_shows",
       false,
       {ok(true), ok(true), ok(true), ok(true), ok(true), ok(true)},
       {},
       "操作未生效: 目标状态 false 但当前状态为 true",
       {200, 500, 200, 500, 200},
       3},
      {"enable_fails",
       true,
       {ok(false), ok(false), ok(false)},
       {pq::fail("denied"), pq::fail("denied"), pq::fail("read-only")},
       "启用失败: read-only",
       {500, 500},
       3},
      {"disable_fails_once",
       false,
       {ok(true), ok(true), ok(false)},
       {pq::fail("denied"), {}},
       std::nullopt,
       {500, 200},
       2},
      {"verify_fails",
       true,
       {ok(false), bad("x"), ok(false), bad("x"), ok(false), bad("lost")},
       {},
       "验证状态失败: lost",
       {200, 500, 200, 500, 200},
       3},
  };
  for (const auto& c : cases) {
    ScriptedService service;
    service.reads.assign(c.reads.begin(), c.reads.end());
    // Left empty by most cases, which makes each change succeed.
    service.changes.assign(c.changes.begin(), c.changes.end());
    Waits waits;
    auto result = pq::shell::toggle_auto_start(service, c.enable, waits.fn());
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error();
    }
    EXPECT_EQ(waits.seen, c.waits) << c.name;
    EXPECT_EQ(service.change_count, c.changes_made) << c.name;
    // Left-over reads mean the command gave up or settled sooner than the case describes, even if
    // its answer happens to match.
    EXPECT_TRUE(service.reads.empty()) << c.name << " left reads unused";
  }
}

// An attempt is two reads 100 ms apart that must agree, and up to three attempts are made with 200
// ms between them. A failed first read skips the second read and its 100 ms.
TEST(CheckAutoStart, ScriptsOfReads) {
  struct Case {
    const char* name;
    std::vector<pq::Result<bool>> reads;
    // Holds the expected state, or the expected error text when the check has to fail.
    std::variant<bool, std::string> answer;
    std::vector<long> waits;
  };
  // In `disagree_then_settle` the first pair is true and false, so the check waits 200 ms and
  // reads false twice, answering false after pauses of 100, 200 and 100. Six reads that never
  // agree in pairs end in the unstable error.
  const std::vector<Case> cases = {
      {"stable_true", {ok(true), ok(true)}, true, {100}},
      {"stable_false", {ok(false), ok(false)}, false, {100}},
      {"disagree_three_times",
       {ok(true), ok(false), ok(false), ok(true), ok(true), ok(false)},
       std::string("状态不稳定，请重试"),
       {100, 200, 100, 200, 100}},
      {"disagree_then_settle", {ok(true), ok(false), ok(false), ok(false)}, false, {100, 200, 100}},
      {"first_read_fails", {bad("a"), bad("b"), bad("c")}, std::string("检查状态失败: c"), {200, 200}},
      {"second_read_fails",
       {ok(true), bad("a"), ok(true), bad("b"), ok(true), bad("c")},
       std::string("第二次检查失败: c"),
       {100, 200, 100, 200, 100}},
  };
  for (const auto& c : cases) {
    ScriptedService service;
    service.reads.assign(c.reads.begin(), c.reads.end());
    Waits waits;
    auto result = pq::shell::check_auto_start(service, waits.fn());
    if (std::holds_alternative<bool>(c.answer)) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(result.value(), std::get<bool>(c.answer)) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), std::get<std::string>(c.answer)) << c.name;
    }
    EXPECT_EQ(waits.seen, c.waits) << c.name;
    EXPECT_TRUE(service.reads.empty()) << c.name;
  }
}

TEST(DebugAutoStart, ReportsEveryReadAndTheirAgreement) {
  struct Case {
    const char* name;
    std::vector<pq::Result<bool>> reads;
    bool consistent;
    json final_state;
  };
  // `consistent` needs at least three successful reads that all agree: two agreeing reads are too
  // few, and three with one differing do not count either. `final_state` is null with two
  // successes or none, but is filled in with three even when they disagree.
  const std::vector<Case> cases = {
      {"all_fail", {bad("e1"), bad("e2"), bad("e3"), bad("e4"), bad("e5")}, false, nullptr},
      {"mixed_disagreeing", {ok(true), bad("e"), ok(false), bad("e"), ok(true)}, false, true},
      {"two_agreeing_only", {ok(true), ok(true), bad("e"), bad("e"), bad("e")}, false, nullptr},
      {"three_agreeing", {bad("e"), ok(false), ok(false), bad("e"), ok(false)}, true, false},
      {"all_true", {ok(true), ok(true), ok(true), ok(true), ok(true)}, true, true},
  };
  for (const auto& c : cases) {
    ScriptedService service;
    service.reads.assign(c.reads.begin(), c.reads.end());
    Waits waits;
    // A default time point is the clock's epoch, which gives the fixed 1970 timestamp expected
    // below.
    json report = pq::shell::debug_auto_start(service, waits.fn(), std::chrono::system_clock::time_point{});
    EXPECT_EQ(report["consistent"], c.consistent) << c.name;
    EXPECT_EQ(report["final_state"], c.final_state) << c.name;
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["timestamp"], "1970-01-01T00:00:00+00:00");
    // Five reads have four pauses between them, and failed reads do not change the rhythm.
    EXPECT_EQ(waits.seen, (std::vector<long>{100, 100, 100, 100})) << c.name;
    ASSERT_EQ(report["checks"].size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      const json& check = report["checks"][i];
      EXPECT_EQ(check["attempt"], i + 1);
      if (c.reads[i].ok()) {
        // Comparing the whole object also catches surplus keys: `error` may appear only on failed
        // reads, where `enabled` is null.
        EXPECT_EQ(check, (json{{"attempt", i + 1}, {"enabled", c.reads[i].value()}, {"success", true}})) << c.name;
      } else {
        EXPECT_EQ(check,
                  (json{{"attempt", i + 1}, {"enabled", nullptr}, {"error", c.reads[i].error()}, {"success", false}}))
            << c.name;
      }
    }
  }
}

// Compares the written text, because comparing JSON objects would not show key order.
// nlohmann::json sorts its keys, so a change to an ordered JSON type would alter this output.
TEST(DebugAutoStart, KeysAreWrittenInAlphabeticalOrder) {
  ScriptedService service;
  service.reads = {ok(true), bad("boom"), ok(true), ok(true), ok(true)};
  const std::string text = pq::shell::debug_auto_start(
                               service, [](milliseconds) {}, std::chrono::system_clock::time_point{})
                               .dump();
  // The raw string pieces are joined by the compiler with nothing between them, so each must end
  // exactly where the next goes on.
  EXPECT_EQ(text, R"({"checks":[{"attempt":1,"enabled":true,"success":true},)"
                  R"({"attempt":2,"enabled":null,"error":"boom","success":false},)"
                  R"({"attempt":3,"enabled":true,"success":true},{"attempt":4,"enabled":true,"success":true},)"
                  R"({"attempt":5,"enabled":true,"success":true}],"consistent":true,"final_state":true,)"
                  R"("platform":"linux","timestamp":"1970-01-01T00:00:00+00:00"})");
}

TEST(Timestamp, FractionHasAsFewOfThreeSixOrNineDigitsAsShowIt) {
  using namespace std::chrono;
  const auto base = sys_days{year{2026} / 12 / 16} + hours{4} + minutes{5} + seconds{6};
  struct Case {
    nanoseconds fraction;
    const char* text;
  };
  // The shortest group that loses nothing is chosen: 120 ms is written .120 with its zero kept, 5
  // microseconds need six digits as .000005, and a single nanosecond needs all nine. A whole
  // second has no fraction at all.
  const std::vector<Case> cases = {
      {nanoseconds{0}, "2026-12-16T04:05:06+00:00"},
      {milliseconds{120}, "2026-12-16T04:05:06.120+00:00"},
      {milliseconds{1}, "2026-12-16T04:05:06.001+00:00"},
      {microseconds{123456}, "2026-12-16T04:05:06.123456+00:00"},
      {microseconds{5}, "2026-12-16T04:05:06.000005+00:00"},
      {nanoseconds{123456789}, "2026-12-16T04:05:06.123456789+00:00"},
      {nanoseconds{1}, "2026-12-16T04:05:06.000000001+00:00"},
  };
  for (const auto& c : cases) {
    // The cast goes to the system clock's own tick. The nanosecond cases need a clock that fine,
    // as in libstdc++; a coarser one would cut off their last digits.
    EXPECT_EQ(pq::shell::rfc3339_utc(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
  }
}

}  // namespace
