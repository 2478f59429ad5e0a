/*
 * Runs the whole update flow, from feed to replaced program, against a loopback server and a
 * scratch file. A typical test publishes a feed and a signed package, runs the flow with an
 * updater built from the fixture's settings, and compares the answer, the console lines, the
 * update-* events and the bytes left in the program file. Feed and package have to be served
 * before the run, because the updater fetches them then. Relays registered by a run outlive it, so
 * tests that count them compare with a count taken beforehand. The last two tests run the shipped
 * command, which brings its own settings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <regex>
#include <thread>

#include "platform/webview/events.h"
#include "support.h"
#include "update/check.h"
#include "update/install.h"

namespace pq::update {
namespace {

using nlohmann::json;
using pq::testing::Event;
using pq::testing::EventRecorder;
using pq::testing::operator_server;
using pq::testing::read_file;
using pq::testing::Served;
using pq::testing::StdoutLines;
using pq::testing::TempDir;
using pq::testing::WithTwoKeys;
using pq::testing::write_file;
namespace fs = std::filesystem;
namespace updater = platform::updater;

const std::string kOldProgram = "#!/bin/sh\necho old launcher\n";

// Repeatable bytes for a package. The i / 7 term keeps the pattern from repeating every 256 bytes,
// so a piece written to the wrong place shows up in a comparison: byte 1 is 131, and byte 7 is
// (917 + 1) & 0xff = 150.
std::string package_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

struct Outcome {
  Result<json> answer = json(nullptr);
  std::vector<std::string> lines;
  std::vector<Event> events;  // the update-* events only
};

// Gives each test a scratch program in a temporary directory and a URL prefix of its own. The
// updater verifies with the public half of key, so a package signed with other has a well-formed
// signature from the wrong key.
class UpdateFlow : public WithTwoKeys {
 protected:
  // Some tests call this again for each row or round. That restores the old program and moves on
  // to a fresh prefix, so no row sees the program or the replies of an earlier one.
  void SetUp() override {
    program = dir / "Pelimor-Qel.AppImage";
    write_file(program, kOldProgram);
    ::chmod(program.c_str(), 0750);
    prefix = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(++runs);
  }

  // Publishes a feed offering 0.9.0 whose package is served as given and signed as given.
  void publish(Served package, const std::string& signature, const std::string& version = "0.9.0") {
    operator_server().serve(prefix + "/pkg", std::move(package));
    json feed = {
        {"version", version},
        {"notes", "新版本"},
        {"platforms", {{"linux-x86_64", {{"url", operator_server().url(prefix + "/pkg")}, {"signature", signature}}}}}};
    operator_server().serve(prefix + "/feed", Served{200, feed.dump()});
  }

  updater::Settings settings() const {
    updater::Settings s;
    s.endpoints = {operator_server().url(prefix + "/feed")};
    s.public_key = key->public_key();
    s.current_version = "0.8.1";
    s.install_target = program;
    return s;
  }

  Outcome run(const std::function<Result<json>(const ObtainUpdater&)>& flow = run_update_flow) {
    return run_with([this] { return updater::make_updater(settings()); }, flow);
  }

  // The recorder and the capture are in place before the flow starts, so its first line and event
  // are kept. Events with other names are dropped, which lets tests compare the list exactly.
  static Outcome run_with(const ObtainUpdater& obtain,
                          const std::function<Result<json>(const ObtainUpdater&)>& flow = run_update_flow) {
    EventRecorder recorder;
    StdoutLines out;
    out.start();
    Outcome outcome;
    outcome.answer = flow(obtain);
    outcome.lines = out.stop();
    for (auto& e : recorder.events()) {
      if (e.name.starts_with("update-")) outcome.events.push_back(e);
    }
    return outcome;
  }

  // How many relays answer one status notification now.
  static size_t relays() {
    // A relay turns a status notification into an update-status event, so after one emit the
    // number of such events is the number of relays registered. Anything printed meanwhile is
    // captured and dropped.
    EventRecorder recorder;
    StdoutLines out;
    out.start();
    (void)platform::emit(updater::kStatusEvent, json(R"({"status":"PENDING"})"));
    out.stop();
    return recorder.named("update-status").size();
  }

  // Tests the start of a line only: 下载完成 does not match 更新下载完成，准备安装.
  static std::vector<std::string> matching(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  // Static, so the number keeps rising when GoogleTest repeats a test in the same process and
  // creates a new fixture object.
  static inline int runs = 0;
  TempDir dir;
  fs::path program;
  std::string prefix;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type bits: 0100750 for a regular file becomes 0750.
  return st.st_mode & 07777;
}

TEST_F(UpdateFlow, AnnouncedLengthGivesOneProgressEventPerChunkEndingAtOneHundred) {
  // Twice, so that a count carried over from an earlier download would show.
  for (int round = 0; round < 2; ++round) {
    SetUp();
    const std::string package = package_bytes(300000 - round);
    publish(Served{200, package, Served::Mode::Length, 8192}, key->sign(package));
    auto outcome = run();
    const std::string total = std::to_string(package.size());

    ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
    EXPECT_TRUE(outcome.answer.value().is_null());

    auto progress_lines = matching(outcome.lines, "下载进度: ");
    std::vector<std::string> progress_events;
    for (auto& e : outcome.events) {
      if (e.name == "update-progress") progress_events.push_back(e.payload.get<std::string>());
    }
    ASSERT_GE(progress_events.size(), 2u);
    ASSERT_EQ(progress_events.size(), progress_lines.size());
    EXPECT_EQ(progress_events.back(), "100.0%");
    EXPECT_EQ(progress_lines.back(), "下载进度: 100.00% (" + total + " / " + total + ")");
    EXPECT_TRUE(matching(outcome.lines, "接收到 ").empty());

    // Each line's byte count rises and agrees with its percentage and its event.
    const std::regex shape(R"(下载进度: (\d+\.\d\d)% \((\d+) / )" + total + R"(\))");
    const std::regex event_shape(R"((\d+\.\d)%)");
    uint64_t last = 0;
    for (size_t i = 0; i < progress_lines.size(); ++i) {
      std::smatch m, e;
      ASSERT_TRUE(std::regex_match(progress_lines[i], m, shape)) << progress_lines[i];
      ASSERT_TRUE(std::regex_match(progress_events[i], e, event_shape)) << progress_events[i];
      uint64_t done = std::stoull(m[2]);
      EXPECT_GT(done, last);
      last = done;
      double percent = static_cast<double>(done) / static_cast<double>(package.size()) * 100.0;
      // Rounding to two decimals may be off by 0.005 and to one decimal by 0.05; 1e-9 covers
      // floating-point error. For 8192 of 300000 bytes the share is 2.7307, which reads 2.73% on
      // the console and 2.7% in the event.
      EXPECT_NEAR(std::stod(m[1]), percent, 0.005 + 1e-9) << progress_lines[i];
      EXPECT_NEAR(std::stod(e[1]), percent, 0.05 + 1e-9) << progress_events[i];
    }

    // Order: progress, then the two statuses; the console ends with the outcome lines.
    ASSERT_GE(outcome.events.size(), 2u);
    std::vector<Event> tail(outcome.events.end() - 2, outcome.events.end());
    EXPECT_EQ(tail, (std::vector<Event>{{"update-status", "下载完成，准备安装..."},
                                        {"update-status", "更新安装成功，即将重启应用..."}}));
    EXPECT_EQ(outcome.events.size(), progress_events.size() + 2);
    EXPECT_EQ(outcome.lines.front(), "开始下载更新...");
    std::vector<std::string> end(outcome.lines.end() - 4, outcome.lines.end());
    EXPECT_EQ(end,
              (std::vector<std::string>{progress_lines.back(), "下载完成", "更新下载完成，准备安装", "更新安装成功"}));

    EXPECT_EQ(read_file(program), package);
    // The package takes over the mode that SetUp gave the old program.
    EXPECT_EQ(mode_of(program), 0750u);
  }
}

TEST_F(UpdateFlow, ProgressOfAPackageArrivingByteByByteReadsInHundredthsAndTenths) {
  const std::string package = "abc";
  publish(Served{200, package, Served::Mode::Length, 1, std::chrono::milliseconds(150)}, key->sign(package));
  auto outcome = run();
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();

  // One third is 33.333 percent and two thirds 66.666, so the second row shows rounding to the
  // nearest value, not truncation.
  const std::vector<std::pair<std::string, std::string>> each_byte = {
      {"下载进度: 33.33% (1 / 3)", "33.3%"},
      {"下载进度: 66.67% (2 / 3)", "66.7%"},
      {"下载进度: 100.00% (3 / 3)", "100.0%"},
  };
  std::vector<std::pair<std::string, std::string>> seen;
  auto lines = matching(outcome.lines, "下载进度: ");
  std::vector<std::string> events;
  for (auto& e : outcome.events) {
    if (e.name == "update-progress") events.push_back(e.payload.get<std::string>());
  }
  ASSERT_EQ(lines.size(), events.size());
  for (size_t i = 0; i < lines.size(); ++i) seen.emplace_back(lines[i], events[i]);
  // Bytes that arrive together make one report; the reports are those of the table, in order.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), each_byte.back());
  // The reports have to be a subsequence of the table. If bytes 1 and 2 arrive together, the first
  // search skips row one and finds row two, and the next search starts at row three. A repeated or
  // swapped report runs into the end and fails.
  auto next = each_byte.begin();
  for (const auto& report : seen) {
    next = std::find(next, each_byte.end(), report);
    ASSERT_NE(next, each_byte.end()) << report.first << " / " << report.second;
    ++next;
  }
}

// Chunked transfer announces no total length, so no percentage can be worked out and the flow
// prints the size of each piece instead.
TEST_F(UpdateFlow, UnannouncedLengthGivesNoProgressEventsAndOneLinePerChunk) {
  const std::string package = package_bytes(70000);
  publish(Served{200, package, Served::Mode::Chunked, 5000}, key->sign(package, true));
  auto outcome = run();

  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
  for (auto& e : outcome.events) EXPECT_NE(e.name, "update-progress");
  EXPECT_EQ(outcome.events, (std::vector<Event>{{"update-status", "下载完成，准备安装..."},
                                                {"update-status", "更新安装成功，即将重启应用..."}}));
  auto received = matching(outcome.lines, "接收到 ");
  ASSERT_FALSE(received.empty());
  const std::regex shape(R"(接收到 (\d+) 字节)");
  uint64_t total = 0;
  for (auto& line : received) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    EXPECT_GT(std::stoull(m[1]), 0u);
    // Each line gives the size of its own piece, not a running total, so the sum has to be the
    // package size.
    total += std::stoull(m[1]);
  }
  EXPECT_EQ(total, package.size());
  EXPECT_TRUE(matching(outcome.lines, "下载进度: ").empty());
  std::vector<std::string> expected = {"开始下载更新..."};
  expected.insert(expected.end(), received.begin(), received.end());
  expected.insert(expected.end(), {"下载完成", "更新下载完成，准备安装", "更新安装成功"});
  EXPECT_EQ(outcome.lines, expected);
  EXPECT_EQ(read_file(program), package);
}

TEST_F(UpdateFlow, APackageThatDoesNotVerifyIsNeverInstalled) {
  const std::string package = package_bytes(50000);
  std::string tampered = package;
  // Flips one bit and keeps the length at 50000, so a size comparison could not reveal the change.
  tampered[4321] ^= 0x01;
  struct Case {
    const char* what;
    std::string served;
    std::string signature;
    const char* cause;
  };
  const Case cases[] = {
      {"tampered package", tampered, key->sign(package), "does not match its signature"},
      {"tampered package, legacy signature", tampered, key->sign(package, true), "does not match its signature"},
      {"signed with another key", package, other->sign(package), "signed with another key"},
      {"malformed signature", package, "bm90IGEgc2lnbmF0dXJl", "not a minisign signature"},
      {"signature not Base64", package, "***", "not valid Base64"},
  };
  for (const auto& c : cases) {
    SetUp();
    publish(Served{200, c.served}, c.signature);
    auto outcome = run();
    ASSERT_FALSE(outcome.answer.ok()) << c.what;
    const std::string& e = outcome.answer.error();
    EXPECT_NE(e.find(c.cause), std::string::npos) << c.what << ": " << e;
    ASSERT_GE(outcome.lines.size(), 3u);
    EXPECT_EQ(outcome.lines.front(), "开始下载更新...");
    std::vector<std::string> end(outcome.lines.end() - 2, outcome.lines.end());
    // Verification comes after the last byte, so the download is reported complete before the
    // failure, and the line that announces the install is absent.
    EXPECT_EQ(end, (std::vector<std::string>{"下载完成", "更新下载失败: " + e})) << c.what;
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back(), (Event{"update-error", "更新下载失败: " + e})) << c.what;
    for (auto& ev : outcome.events) EXPECT_NE(ev.name, "update-status") << c.what;
    EXPECT_EQ(read_file(program), kOldProgram) << c.what;
    // Only the old program may be left in the directory, with no downloaded file beside it.
    EXPECT_EQ(pq::testing::entries_in(dir.path()), 1u) << c.what;
  }
}

TEST_F(UpdateFlow, ATransferThatFailsIsReportedAndNotInstalled) {
  const std::string package = package_bytes(200000);
  struct Case {
    const char* what;
    Served served;
    const char* cause;  // part of the error, or nullptr
  };
  // The body of the 500 reply matches its signature, so the HTTP status alone has to reject it.
  // The cut transfer has no cause because the test does not pin down its error text.
  const Case cases[] = {
      {"server stops mid-transfer", Served{200, package, Served::Mode::Cut, 8192}, nullptr},
      {"HTTP 404", Served{404, "gone"}, "404 Not Found"},
      {"HTTP 500 with a signed body", Served{500, package}, "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SetUp();
    publish(c.served, key->sign(package));
    auto outcome = run();
    ASSERT_FALSE(outcome.answer.ok()) << c.what;
    const std::string& e = outcome.answer.error();
    if (c.cause) {
      EXPECT_NE(e.find(c.cause), std::string::npos) << c.what << ": " << e;
    }
    EXPECT_TRUE(matching(outcome.lines, "下载完成").empty()) << c.what;
    EXPECT_EQ(outcome.lines.back(), "更新下载失败: " + e) << c.what;
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back(), (Event{"update-error", "更新下载失败: " + e})) << c.what;
    EXPECT_EQ(read_file(program), kOldProgram) << c.what;
  }
}

// These runs end while the updater is obtained or the feed is checked. No console line, event or
// relay may result, and the answer alone carries the reason.
TEST_F(UpdateFlow, FailuresBeforeTheDownloadSendNothingAndRegisterNoRelay) {
  struct Case {
    const char* what;
    std::string feed;  // empty: the service cannot be obtained
    const char* answer;
  };
  const Case cases[] = {
      {"no newer version", R"({"version":"0.8.1","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
       "没有可用的更新"},
      {"feed not JSON", "<html>", "the update feed is not JSON"},
      {"feed lacks this platform", R"({"version":"0.9.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the update feed offers no package for linux-x86_64"},
      {"service unavailable", "", "the updater has no public key"},
  };
  for (const auto& c : cases) {
    SetUp();
    operator_server().serve(prefix + "/feed", Served{200, c.feed});
    size_t before = relays();
    ObtainUpdater obtain = [&] {
      auto s = settings();
      // An empty key makes make_updater fail, so the flow has no updater with which to read the
      // empty feed served above.
      if (c.feed.empty()) s.public_key.clear();
      return updater::make_updater(s);
    };
    auto outcome = run_with(obtain);
    ASSERT_FALSE(outcome.answer.ok()) << c.what;
    EXPECT_EQ(outcome.answer.error(), c.answer) << c.what;
    // GoogleTest evaluates the streamed message only on failure, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(outcome.lines.empty()) << c.what << ": " << outcome.lines.front();
    EXPECT_TRUE(outcome.events.empty()) << c.what;
    EXPECT_EQ(relays(), before) << c.what;
    EXPECT_EQ(read_file(program), kOldProgram);
  }
}

TEST_F(UpdateFlow, EveryRunPastTheCheckAddsOneRelay) {
  // The feed offers an update but the package is a 404, so each run passes the check and then
  // fails in the download. Its relay stays registered all the same, hence two more after two runs.
  publish(Served{404, ""}, key->sign("x"));
  size_t before = relays();
  auto first = run();
  auto second = run();
  ASSERT_FALSE(first.answer.ok());
  ASSERT_FALSE(second.answer.ok());
  EXPECT_EQ(relays(), before + 2);
}

TEST_F(UpdateFlow, ASecondUpdateWhileOneRunsIsRefusedAndTheNextAfterItRuns) {
  operator_server().serve(prefix + "/feed", Served{200, R"({"version":"0.8.1","platforms":{}})"});
  // The first flow stops inside its obtain callback until release is set. Waiting for entered
  // guarantees that it is already under way when the second one is tried.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread first([&] {
    (void)run_update_flow([&] {
      entered.set_value();
      released.wait();
      return updater::make_updater(settings());
    });
  });
  entered.get_future().wait();

  // Stays false only if the refusal comes before the second flow asks for its updater.
  bool asked = false;
  auto second = run_with([&] {
    asked = true;
    return updater::make_updater(settings());
  });
  // Lets the first thread end and joins it before an ASSERT can leave the test; destroying a
  // joinable std::thread would terminate the program.
  release.set_value();
  first.join();

  ASSERT_FALSE(second.answer.ok());
  EXPECT_EQ(second.answer.error(), "无法开始更新: 另一个更新正在进行");
  EXPECT_FALSE(asked);
  EXPECT_TRUE(second.events.empty());

  // The first run ended without an update, and even so the next one is let in and gets as far as
  // the check.
  auto after = run();
  ASSERT_FALSE(after.answer.ok());
  EXPECT_EQ(after.answer.error(), "没有可用的更新");
}

TEST_F(UpdateFlow, AnInstallThatFailsIsReportedAfterTheDownload) {
  const std::string package = package_bytes(1000);
  publish(Served{200, package}, key->sign(package));
  // The package downloads and verifies, but a directory stands where the program should be, so the
  // install step is the one that fails.
  fs::create_directory(dir / "not-a-program");
  ObtainUpdater obtain = [&] {
    auto s = settings();
    s.install_target = dir / "not-a-program";
    return updater::make_updater(s);
  };
  auto outcome = run_with(obtain);
  ASSERT_FALSE(outcome.answer.ok());
  const std::string& e = outcome.answer.error();
  EXPECT_TRUE(e.starts_with("cannot install over ")) << e;
  std::vector<std::string> end(outcome.lines.end() - 3, outcome.lines.end());
  EXPECT_EQ(end, (std::vector<std::string>{"下载完成", "更新下载完成，准备安装", "更新安装失败: " + e}));
  std::vector<Event> tail(outcome.events.end() - 2, outcome.events.end());
  EXPECT_EQ(tail,
            (std::vector<Event>{{"update-status", "下载完成，准备安装..."}, {"update-error", "更新安装失败: " + e}}));
  EXPECT_TRUE(fs::is_directory(dir / "not-a-program"));
}

TEST_F(UpdateFlow, InstallUpdatePrintsOneMoreLineOnlyWhenItFails) {
  const std::string package = package_bytes(2000);
  // A failure at the check prints nothing within the flow itself, so the line from install_update
  // stands alone.
  operator_server().serve(prefix + "/feed", Served{200, R"({"version":"0.8.0","url":"u","signature":"s"})"});
  auto none = run(install_update);
  ASSERT_FALSE(none.answer.ok());
  EXPECT_EQ(none.lines, (std::vector<std::string>{"安装更新失败: 没有可用的更新"}));

  // The extra byte breaks the signature. The flow prints its own failure line first, and
  // install_update then adds its line with the same cause.
  publish(Served{200, package + "!"}, key->sign(package));
  auto rejected = run(install_update);
  ASSERT_FALSE(rejected.answer.ok());
  std::vector<std::string> end(rejected.lines.end() - 2, rejected.lines.end());
  EXPECT_EQ(end, (std::vector<std::string>{"更新下载失败: " + rejected.answer.error(),
                                           "安装更新失败: " + rejected.answer.error()}));

  // Serves the intact package under the same prefix, since SetUp is not called between the three
  // runs.
  publish(Served{200, package}, key->sign(package));
  auto installed = run(install_update);
  ASSERT_TRUE(installed.answer.ok()) << installed.answer.error();
  EXPECT_EQ(installed.lines.back(), "更新安装成功");
  EXPECT_EQ(read_file(program), package);
}

TEST_F(UpdateFlow, TheShippedCommandRefusesAPackageNotSignedWithTheBuiltInKey) {
  // The command reads the feed of the deployment record and verifies with the built-in
  // key; $APPIMAGE names a scratch file, so nothing else could be replaced.
  const std::string package = package_bytes(4000);
  operator_server().serve("/shipped/pkg", Served{200, package});
  json feed = {
      {"version", "0.9.0"},
      {"platforms",
       {{"linux-x86_64", {{"url", operator_server().url("/shipped/pkg")}, {"signature", key->sign(package)}}}}}};
  operator_server().serve("/updater/pmqel", Served{200, feed.dump()});
  const std::string before = read_file(pq::testing::scratch_program());
  // The lambda ignores the callback it is given, since the shipped command obtains its own
  // updater; run_with serves here for its recording.
  auto outcome = run_with(obtain_updater, [](const ObtainUpdater&) { return download_and_install_update(); });
  ASSERT_FALSE(outcome.answer.ok());
  EXPECT_NE(outcome.answer.error().find("signed with another key"), std::string::npos) << outcome.answer.error();
  EXPECT_EQ(outcome.events.back(), (Event{"update-error", "更新下载失败: " + outcome.answer.error()}));
  EXPECT_EQ(read_file(pq::testing::scratch_program()), before);
}

TEST_F(UpdateFlow, TheShippedCommandTakesEveryVersionTheCheckCallsNewer) {
  // With the built-in key no test package verifies, so an offered update ends at the
  // signature, after its download; one that is not offered ends before it.
  const std::string package = package_bytes(100);
  operator_server().serve("/shipped/pkg", Served{200, package});
  const std::pair<const char*, bool> cases[] = {
      {"0.9", true},    {"0.8.1.1", true}, {"v0.9.0", true}, {"0.10", true},        {"V0.9", true},
      {"0.8.1", false}, {"v0.8.1", false}, {"0.8", false},   {"0.8.1-beta", false}, {"", false},
  };
  for (const auto& [version, offered] : cases) {
    SCOPED_TRACE(version);
    json feed = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64", {{"url", operator_server().url("/shipped/pkg")}, {"signature", key->sign(package)}}}}}};
    operator_server().serve("/updater/pmqel", Served{200, feed.dump()});
    StdoutLines quiet;
    quiet.start();
    auto checked = check_update();
    quiet.stop();
    ASSERT_TRUE(checked.ok()) << checked.error();
    // A null answer means nothing newer, so this holds the check to the same table as the install
    // below.
    EXPECT_EQ(!checked.value().is_null(), offered) << "the check";

    auto outcome = run_with(obtain_updater, [](const ObtainUpdater&) { return download_and_install_update(); });
    ASSERT_FALSE(outcome.answer.ok());
    if (offered) {
      EXPECT_NE(outcome.answer.error().find("signed with another key"), std::string::npos) << outcome.answer.error();
      // Shows that the run got past the check and started the download, not merely that it failed.
      EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), "开始下载更新..."), outcome.lines.end());
    } else {
      EXPECT_EQ(outcome.answer.error(), "没有可用的更新");
    }
  }
}

}  // namespace
}  // namespace pq::update
