/*
 * Runs download_frpc against a fake service and checks its answer, its log events, the saved
 * settings and the files it leaves. A test serves a release record and an archive, starts the
 * download and then looks at the data directory. The service is one shared object, so the fixture
 * resets it before each test and locks its mutex around its fields. Tables of hostile archives and
 * of bad records each run through one common body, which demands a refusal with the old client
 * kept.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include <algorithm>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "support.h"
#include "tunnel/download.h"
#include "tunnel/unpack.h"

namespace pq::tunnel {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

constexpr const char* kClientName = "frpc_linux_amd64";
// The two texts differ so that reading the client's file tells which one is installed.
const std::string kNewClient = "#!/bin/sh\necho new client\n";
const std::string kOldClient = "#!/bin/sh\necho old client\n";

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the caller's environment could otherwise catch the requests meant for the
    // fake service.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
    auto& service = FakeService::instance();
    std::lock_guard lock(service.mutex);
    service.files.clear();
    service.chunked = false;
    service.file_requests = 0;
    // A hook left by an earlier test may hold references to that test's locals, so it must go
    // before another request can call it.
    service.before_software = nullptr;
  }

  // Serves `archive` as release `latest` below /pkg and answers with its address.
  std::string serve(const std::string& latest, const std::string& archive) {
    auto& service = FakeService::instance();
    service.serve_software(latest, service.base_url() + "/pkg");
    // The parts are joined with no separator added: "/v0.51.2/" gives
    // /pkg/v0.51.2/frpc_linux_amd64.tar.gz, while "v2" gives /pkgv2frpc_linux_amd64.tar.gz.
    std::string path = "/pkg" + latest + kClientName + ".tar.gz";
    std::lock_guard lock(service.mutex);
    service.files[path] = archive;
    return service.base_url() + path;
  }
  // Replaces the release record with raw text, which need not be valid JSON. Archives served
  // earlier stay in place.
  void serve_body(const std::string& body) {
    auto& service = FakeService::instance();
    std::lock_guard lock(service.mutex);
    service.software_body = body;
  }
  int file_requests() {
    auto& service = FakeService::instance();
    std::lock_guard lock(service.mutex);
    return service.file_requests;
  }
  fs::path client() const { return data.dir / kClientName; }
  // Sets up an installed client: its file and the settings that name it. Without a version the
  // file exists but its release is unknown.
  void install_old_client(std::optional<std::string> version) {
    write_file(client(), kOldClient, fs::perms(0755));
    write_settings(kClientName, std::move(version));
  }

  DataDir data;
  // Listening begins before the test body runs, so the log lines of the whole test are gathered.
  EventRecorder events;
};

// The log of a complete first install. `announced` is separate from `size` because the announced
// size comes from the response header, which may be absent, while the downloaded size is counted
// from the bytes received.
Lines fresh_log(const std::string& address, size_t size, const std::string& announced) {
  return {"开始获取最新版本信息...",
          "未检测到 frpc 文件，开始下载...",
          "开始下载: " + address,
          "文件大小: " + announced + " bytes",
          "已下载: " + std::to_string(size) + " bytes",
          "正在解压文件...",
          "已设置文件可执行权限",
          "下载和安装完成"};
}

// The entry's mode is 0600, so the 0755 at the end shows that the installer sets the mode itself.
// The release "/v0.51.2/" is saved without its slashes.
TEST_F(Download, FreshInstallOfATopLevelClient) {
  write_settings(std::nullopt);
  std::string archive = make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0600}});
  std::string address = serve("/v0.51.2/", archive);
  auto answer = download_frpc();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), "下载完成");
  EXPECT_EQ(events.messages("log"), fresh_log(address, archive.size(), std::to_string(archive.size())));
  EXPECT_EQ(read_file(client()), kNewClient);
  EXPECT_EQ(fs::status(client()).permissions(), fs::perms(0755));
  auto config = shell::load_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->frpc_version, "v0.51.2");
  EXPECT_EQ(config->frpc_filename, kClientName);
  EXPECT_EQ(FakeService::instance().last_user_agent, "Pelimor-QEL/linux-0.8.1");
}

// The first download is held inside its request for the release record while the second one is
// tried. Releasing the first must then let it finish as if nothing had happened.
TEST_F(Download, ASecondDownloadWhileOneRunsIsRefusedAndTouchesNothing) {
  write_settings(std::nullopt);
  std::string archive = make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0755}});
  serve("/v0.51.2/", archive);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  {
    auto& service = FakeService::instance();
    std::lock_guard lock(service.mutex);
    // The hook runs for each record request, but a promise can be set only once, hence the
    // once_flag. It sits in a shared_ptr because std::function needs a copyable callable, and a
    // once_flag cannot be copied.
    service.before_software = [&entered, released, once = std::make_shared<std::once_flag>()] {
      std::call_once(*once, [&] { entered.set_value(); });
      // Bounded, so that a second download let through fails the test instead of hanging it.
      released.wait_for(std::chrono::seconds(10));
    };
  }
  auto first = std::async(std::launch::async, [] { return download_frpc(); });
  // Without this wait the second call could take the slot first and be the one that is held.
  entered.get_future().wait();

  auto second = download_frpc();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "无法开始下载: 另一个 frpc 下载正在进行");
  // The one line belongs to the first download: the refused call logs nothing.
  EXPECT_EQ(events.messages("log"), Lines{"开始获取最新版本信息..."});
  EXPECT_FALSE(fs::exists(client()));

  release.set_value();
  auto answer = first.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), "下载完成");
  EXPECT_EQ(file_requests(), 1);
  EXPECT_EQ(read_file(client()), kNewClient);

  // The slot is free again once a download has ended, also after a failure.
  serve_body("not json");
  // The failed download must give the slot back. The next call then gets as far as comparing
  // versions, which proves that it was let in.
  EXPECT_FALSE(download_frpc());
  serve("/v0.51.2/", archive);
  auto again = download_frpc();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again.value(), "已经是最新版本");
}

// The client arrives as frpc_linux_amd6464/frpc and ends up under its own name at the top. The
// LICENSE beside it goes with the folder, while a folder with a merely similar name is left alone.
TEST_F(Download, NestedFolderIsMovedUpAndRemoved) {
  write_settings(std::nullopt);
  std::string archive = make_archive({{ArchiveEntry::Dir, "frpc_linux_amd6464", "", 0755},
                                      {ArchiveEntry::File, "frpc_linux_amd6464/frpc", kNewClient, 0644},
                                      {ArchiveEntry::File, "frpc_linux_amd6464/LICENSE", "MIT", 0644},
                                      {ArchiveEntry::File, "frpc_linux_amd64_x/frpc", "other folder", 0644}});
  serve("v2", archive);
  auto answer = download_frpc();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(client()), kNewClient);
  EXPECT_EQ(fs::status(client()).permissions(), fs::perms(0755));
  EXPECT_EQ(read_file(data.dir / "frpc_linux_amd64_x/frpc"), "other folder") << "another folder stays as unpacked";
  EXPECT_FALSE(fs::exists(data.dir / "frpc_linux_amd6464"));
}

// The archive has no entry for the folder itself, so unpacking must create it. The mode 04755
// carries the set-user-id bit, which must be gone at the end.
TEST_F(Download, NestedClientReplacesTheOldOne) {
  install_old_client("v1");
  serve("v2", make_archive({{ArchiveEntry::File, "frpc_linux_amd6464/frpc", kNewClient, 04755}}));
  ASSERT_TRUE(download_frpc());
  EXPECT_EQ(read_file(client()), kNewClient);
  EXPECT_FALSE(fs::exists(data.dir / "frpc_linux_amd6464"));
  struct stat st;
  ASSERT_EQ(::stat(client().c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits in the comparison; 0777 would hide them.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The slashes around "//v0.51.2/" are trimmed before the comparison, so it equals the saved
// version. No archive is requested at all.
TEST_F(Download, UpToDateClientIsLeftAlone) {
  install_old_client("v0.51.2");
  serve("//v0.51.2/", make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0755}}));
  auto answer = download_frpc();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), "已经是最新版本");
  EXPECT_EQ(events.messages("log"),
            (Lines{"开始获取最新版本信息...", "当前版本: v0.51.2, 最新版本: v0.51.2", "已经是最新版本"}));
  EXPECT_EQ(file_requests(), 0);
  EXPECT_EQ(read_file(client()), kOldClient);
}

// In the first half the settings already say v3, but there is no client file, so the download goes
// ahead. In the second the file exists without a version, which is shown as nothing and counts as
// different from v3.
TEST_F(Download, ComparesOnlyWhenTheFileExistsAndShowsAnAbsentVersionAsEmpty) {
  write_settings(kClientName, "v3");
  serve("v3", make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0755}}));
  ASSERT_EQ(download_frpc().value(), "下载完成");

  install_old_client(std::nullopt);
  // A fresh recorder, because `events` still holds the lines of the first download and the index
  // below would point into those.
  EventRecorder second;
  ASSERT_EQ(download_frpc().value(), "下载完成");
  auto lines = second.messages("log");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "当前版本: , 最新版本: v3");
}

// A chunked answer carries no Content-Length, so the announced size is 0 while the downloaded size
// is still the real one.
TEST_F(Download, WithoutContentLengthTheSizeShowsZero) {
  write_settings(std::nullopt);
  std::string archive = make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0755}});
  std::string address = serve("v4", archive);
  {
    std::lock_guard lock(FakeService::instance().mutex);
    FakeService::instance().chunked = true;
  }
  ASSERT_TRUE(download_frpc());
  EXPECT_EQ(events.messages("log"), fresh_log(address, archive.size(), "0"));
}

// The warning takes the place of the line about the executable mode, so the log still has eight
// lines, with the warning at index 6.
TEST_F(Download, ArchiveWithoutTheClientStillSucceedsWithAWarning) {
  write_settings(std::nullopt);
  serve("v5", make_archive({{ArchiveEntry::File, "README", "nothing here", 0644}}));
  ASSERT_EQ(download_frpc().value(), "下载完成");
  auto lines = events.messages("log");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(lines[6].starts_with("警告：无法获取文件元数据: ")) << lines[6];
}

// The saved version v0 differs from v6, so the download gets as far as replacing the old client
// and fails there: a folder at that path is not cleared away.
TEST_F(Download, DirectoryAtTheClientPathFails) {
  write_settings(kClientName, "v0");
  fs::create_directories(client());
  serve("v6", make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0755}}));
  auto answer = download_frpc();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("无法删除旧版本: ")) << answer.error();
  EXPECT_TRUE(fs::is_directory(client()));
}

using pq::testing::names_in;

// The client unpacks to 3 MiB (3145728 bytes), more than the default 2 MiB disk holds. Being one
// repeated letter, it compresses to a small archive, so the failure comes from writing the
// unpacked file.
TEST_F(Download, AFullDiskFailsWithTheWritersTextAndKeepsTheOldClient) {
  pq::testing::SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
  shell::set_app_dir(disk.path());
  const fs::path old_client = disk.path() / kClientName;
  write_file(old_client, kOldClient, fs::perms(0755));
  write_settings(kClientName, "v1");
  // Bigger than the disk, though its archive is small.
  serve("v2", make_archive({{ArchiveEntry::File, kClientName, std::string(3 * 1024 * 1024, 'n'), 0755}}));

  auto answer = download_frpc();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), std::string("Write failed: ") + std::strerror(ENOSPC));
  EXPECT_EQ(read_file(old_client), kOldClient);
  // The sorted listing must be exact, so a temporary file left by the failed write would show
  // here.
  EXPECT_EQ(names_in(disk.path()), (std::vector<std::string>{"config.json", kClientName})) << "nothing half-written";
  EXPECT_EQ(shell::load_config()->frpc_version, "v1");
  // Points the program back at the fixture's folder before `disk` is unmounted at the end of this
  // scope.
  shell::set_app_dir(data.dir);
}

// The archive is checked in the parent and only unpacked in the child. The client is 4 MiB and the
// child may write 1 MiB to a file, so the kernel ends it partway through.
TEST_F(Download, AnUnpackingKilledHalfWayKeepsTheOldClientAndTheNextStartClearsUp) {
  install_old_client("v1");
  const std::string archive =
      make_archive({{ArchiveEntry::File, kClientName, std::string(4 * 1024 * 1024, 'n'), 0755}});
  auto checked = check_frpc_archive(archive, data.dir);
  ASSERT_TRUE(checked) << checked.error();
  // The child dies in the middle of writing the client.
  int status = pq::testing::run_cut_short([&] { (void)unpack_frpc_archive(checked.value()); });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

  // Compared inside EXPECT_TRUE so that a failure does not print a large partial file.
  EXPECT_TRUE(read_file(client()) == kOldClient) << "the client's name never holds a partial file";
  auto left = names_in(data.dir);
  // The settings, the old client and one leftover of the interrupted unpacking. The cleanup must
  // remove just the last.
  ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  remove_unpack_leftovers(data.dir);
  EXPECT_EQ(names_in(data.dir), (std::vector<std::string>{"config.json", kClientName}));
}

// A release that brings no client still counts as installed: its version is saved and the old file
// is gone. symlink_status looks at the name itself, so a dangling link left there would fail the
// check too.
TEST_F(Download, AnArchiveWithoutAClientTakesTheOldOneAway) {
  install_old_client("v1");
  serve("v2", make_archive({{ArchiveEntry::File, "README", "nothing here", 0644}}));
  ASSERT_EQ(download_frpc().value(), "下载完成");
  EXPECT_FALSE(fs::exists(fs::symlink_status(client())));
  EXPECT_EQ(shell::load_config()->frpc_version, "v2");
}

// What a hostile archive would reach: a file and a folder beside the data directory.
struct Outside {
  fs::path victim;  // mode 0600
  fs::path folder;  // holds "frpc"
  // The folder that holds the data directory, the victim and the outside folder. Its depth tells
  // how far a link must climb to reach the root.
  fs::path scratch;
};

struct Hostile {
  const char* what;
  std::string error;  // how the answer begins
  // A function rather than ready bytes, since some archives need paths that exist only once the
  // fixture has been built.
  std::function<std::string(const Outside&)> archive;
  // Left in the data directory beforehand, as by an earlier archive.
  std::function<void(const fs::path& dir)> leftover = [](const fs::path&) {};
};

class HostileArchive : public Download, public ::testing::WithParamInterface<Hostile> {
 protected:
  // Type and permission bits of every entry below `root`, links not followed.
  static std::map<std::string, std::string> tree(const fs::path& root) {
    // Maps each relative path to its st_mode as decimal text. Contents are not part of it, so the
    // test compares those separately.
    std::map<std::string, std::string> found;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      struct stat st;
      // lstat describes a link itself; stat would report the mode of what it leads to.
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      found[e.path().lexically_relative(root).string()] = std::to_string(st.st_mode);
    }
    return found;
  }
};

// Each archive is refused before anything is touched: the old client stays, and nothing
// changes inside or outside the data directory.
TEST_P(HostileArchive, IsRefusedAndTheOldClientKept) {
  install_old_client("v1");
  Outside out{data.scratch.path() / "victim", data.scratch.path() / "outdir", data.scratch.path()};
  write_file(out.victim, "secret", fs::perms(0600));
  write_file(out.folder / "frpc", "outside", fs::perms(0600));
  // Planted before the snapshots are taken, so a leftover link is part of the state that must stay
  // unchanged.
  GetParam().leftover(data.dir);
  auto outside_before = tree(data.scratch.path());
  auto inside_before = tree(data.dir);
  serve("v2", GetParam().archive(out));
  auto answer = download_frpc();
  ASSERT_FALSE(answer) << GetParam().what;
  EXPECT_TRUE(answer.error().starts_with(GetParam().error)) << GetParam().what << ": " << answer.error();
  EXPECT_EQ(read_file(client()), kOldClient) << GetParam().what;
  EXPECT_EQ(shell::load_config()->frpc_version, "v1");
  EXPECT_EQ(tree(data.scratch.path()), outside_before) << GetParam().what;
  EXPECT_EQ(tree(data.dir), inside_before) << GetParam().what;
  // The tree holds no contents, so an overwrite that kept the mode would pass it; this catches
  // one.
  EXPECT_EQ(read_file(out.folder / "frpc"), "outside");
  auto lines = events.messages("log");
  ASSERT_FALSE(lines.empty());
  // The download itself succeeded and the refusal came while unpacking, before any later step
  // could log.
  EXPECT_EQ(lines.back(), "正在解压文件...") << GetParam().what;
}

// Half of the compressed bytes: the gzip header is intact but the stream breaks off, so the fault
// shows only while reading on.
std::string truncated_archive() {
  std::string whole = make_archive({{ArchiveEntry::File, kClientName, std::string(200000, 'z'), 0755}});
  return whole.substr(0, whole.size() / 2);
}

// "s1/" n times, then "../" n times: text that seems to stay put, but s1 is the folder itself.
std::string climb(int n) {
  // climb(2) is "s1/s1/../../". Read as text, each "../" cancels an "s1/" and the path stays in
  // the folder. Followed on disk, s1 leads to the same folder, so just the "../" parts move and
  // the path ends two levels up.
  std::string path;
  for (int i = 0; i < n; ++i) path += "s1/";
  for (int i = 0; i < n; ++i) path += "../";
  return path;
}

// Enough levels to climb from the data directory to the root, and the way down to the victim.
std::string to_victim_from_root(const Outside& out) {
  // For /tmp/t the elements are "/", "tmp" and "t", so with the data directory added the depth is
  // 4 and the path climbs 5 levels, though 3 reach the root. The surplus does no harm because ".."
  // at the root stays there.
  int depth = static_cast<int>(std::distance(out.scratch.begin(), out.scratch.end())) + 1;
  return climb(depth + 1) + out.victim.relative_path().string();
}

// The refusals that the cases expect. They end where the offending path begins, so the tests
// compare them as prefixes.
constexpr const char* kLeadsOut = "解压被拒绝: 链接指向数据目录之外: ";
constexpr const char* kThroughALink = "解压被拒绝: 路径经过链接: ";
constexpr const char* kBadHardLink = "解压被拒绝: 硬链接必须指向归档中之前的文件: ";
constexpr const char* kClientLink = "解压被拒绝: frpc 程序的路径不能是链接: ";
constexpr const char* kBadKind = "解压被拒绝: 不支持的文件类型: ";

void link_to_the_folder_itself(const fs::path& dir) { fs::create_symlink(".", dir / "s1"); }

// Where an archive breaks several rules, the expected text also fixes which one is reported. The
// gzip cases at the end expect the archive reader's own messages instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchive,
    ::testing::Values(
        Hostile{"symlink to the parent folder", kLeadsOut,
                [](const Outside&) {
                  // The link is refused for its target, before the file below it comes into
                  // question.
                  return make_archive(
                      {{ArchiveEntry::Symlink, "up", "..", 0777}, {ArchiveEntry::File, "up/escaped", "x", 0644}});
                }},
        Hostile{"symlink climbing out from a subfolder", kLeadsOut,
                [](const Outside&) {
                  // The link stands two folders deep, in a/b, so three steps up end one level
                  // above the data directory.
                  return make_archive({{ArchiveEntry::Symlink, "a/b/link", "../../../x", 0777}});
                }},
        Hostile{"link chain that climbs out through an inner link", kThroughALink,
                [](const Outside&) {
                  // The link "here" stays inside and is acceptable alone. The next entry has it as
                  // a parent, and that is what gets refused.
                  return make_archive({{ArchiveEntry::Symlink, "here", ".", 0777},
                                       {ArchiveEntry::Symlink, "here/up", "..", 0777},
                                       {ArchiveEntry::File, "here/up/escaped", "x", 0644}});
                }},
        Hostile{"client linked to the root through links to the folder itself", kClientLink,
                [](const Outside& out) {
                  // The target leads outside as well, but the client's own path being a link is
                  // what is reported.
                  return make_archive({{ArchiveEntry::Symlink, "s1", ".", 0777},
                                       {ArchiveEntry::Symlink, kClientName, to_victim_from_root(out), 0777}});
                }},
        Hostile{"link through a link to the folder itself", kLeadsOut,
                [](const Outside&) {
                  // As text, "s1/s1/../victim" is "s1/victim" and stays inside. Followed through
                  // s1, it is "../victim", the file beside the data directory.
                  return make_archive({{ArchiveEntry::Symlink, "s1", ".", 0777},
                                       {ArchiveEntry::Symlink, "lib", "s1/s1/../victim", 0777}});
                }},
        Hostile{"link to the root through a chain of links to the folder itself", kLeadsOut,
                [](const Outside& out) {
                  return make_archive({{ArchiveEntry::Symlink, "s1", ".", 0777},
                                       {ArchiveEntry::Symlink, "lib", to_victim_from_root(out), 0777}});
                }},
        Hostile{"link to the folder itself made after the link that passes through it", kLeadsOut,
                [](const Outside&) {
                  // The same two links in reverse order. When "lib" is read, s1 is not there yet,
                  // so judging each link only by the entries before it would let this pair
                  // through.
                  return make_archive({{ArchiveEntry::Symlink, "lib", "s1/s1/../victim", 0777},
                                       {ArchiveEntry::Symlink, "s1", ".", 0777}});
                }},
        Hostile{"link through a link an earlier archive left", kLeadsOut,
                [](const Outside&) {
                  // The archive alone looks harmless: s1 exists only on disk, so the check must
                  // follow links already in the data directory too.
                  return make_archive({{ArchiveEntry::Symlink, "lib", "s1/s1/../victim", 0777}});
                },
                link_to_the_folder_itself},
        Hostile{"link ending on a link an earlier archive left", kLeadsOut,
                [](const Outside&) {
                  // The target "s1" has no ".." in it; it is the leftover link that goes on to
                  // "../victim".
                  return make_archive({{ArchiveEntry::Symlink, "lib", "s1", 0777}});
                },
                [](const fs::path& dir) { fs::create_symlink("../victim", dir / "s1"); }},
        Hostile{"file written through a link an earlier archive left", kThroughALink,
                [](const Outside&) {
                  return make_archive({{ArchiveEntry::File, "s1/s1/x", "x", 0644}});
                },
                link_to_the_folder_itself},
        Hostile{"nested folder that leads outside through a link to the folder itself", kClientLink,
                [](const Outside&) {
                  // The outside folder holds a file named "frpc". Taking the nested client through
                  // this link would move that file in.
                  return make_archive({{ArchiveEntry::Symlink, "s1", ".", 0777},
                                       {ArchiveEntry::Symlink, "frpc_linux_amd6464", "s1/s1/../outdir", 0777}});
                }},
        Hostile{"hard link that moves a link to a shallower folder", kBadHardLink,
                [](const Outside&) {
                  // From inside "a", "../victim" is a name in the data directory. A hard link to
                  // the link itself, placed at the top, would carry the same text one level
                  // higher, where it means the victim outside.
                  return make_archive({{ArchiveEntry::Symlink, "a/link", "../victim", 0777},
                                       {ArchiveEntry::Hardlink, kClientName, "a/link", 0644}});
                }},
        Hostile{"hard link to a file the archive did not make", kBadHardLink,
                [](const Outside&) {
                  // The file config.json does exist in the data directory, but no earlier entry
                  // made it, so it may not be linked to.
                  return make_archive({{ArchiveEntry::Hardlink, "copy", "config.json", 0644}});
                }},
        Hostile{"hard link out of the archive", kBadHardLink,
                [](const Outside&) {
                  return make_archive({{ArchiveEntry::Hardlink, "passwd", "../../etc/passwd", 0644}});
                }},
        Hostile{"client that is a link inside the folder", kClientLink,
                [](const Outside&) {
                  // The target is a regular file inside the folder, and the archive is still
                  // refused: the client's name may not be a link at all.
                  return make_archive({{ArchiveEntry::File, "real", kNewClient, 0644},
                                       {ArchiveEntry::Symlink, kClientName, "real", 0777}});
                }},
        Hostile{"nested client that is a link", kClientLink,
                [](const Outside&) {
                  // From the nested folder "../real" stays inside, but moved up to the client's
                  // place the same text would point outside.
                  return make_archive({{ArchiveEntry::File, "real", kNewClient, 0644},
                                       {ArchiveEntry::Symlink, "frpc_linux_amd6464/frpc", "../real", 0777}});
                }},
        Hostile{"FIFO in place of the settings file", kBadKind,
                [](const Outside&) {
                  // Opening a FIFO to read waits for a writer, so one in place of the settings
                  // could hang whoever loads them.
                  return make_archive({{ArchiveEntry::Fifo, "config.json", "", 0666}});
                }},
        Hostile{"device node", kBadKind,
                [](const Outside&) {
                  return make_archive({{ArchiveEntry::CharDevice, "null", "", 0666}});
                }},
        Hostile{"absolute symlink", kLeadsOut,
                [](const Outside&) {
                  return make_archive({{ArchiveEntry::Symlink, "etc", "/etc", 0777}});
                }},
        Hostile{"truncated gzip", "truncated gzip input", [](const Outside&) { return truncated_archive(); }},
        Hostile{"not gzip at all", "Unrecognized archive format",
                [](const Outside&) { return std::string("<html>502 Bad Gateway</html>"); }},
        Hostile{"plain tar without gzip", "invalid gzip header",
                [](const Outside&) {
                  // The last argument leaves out the compression. The bytes are a well-formed tar,
                  // so the refusal comes from the gzip header alone.
                  return make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0755}}, false);
                }},
        Hostile{"empty body", "Unrecognized archive format", [](const Outside&) { return std::string(); }}));

// Links that stay inside are allowed, but nothing is written through one: the check itself
// refuses, before the archive writer's own guards are reached.
INSTANTIATE_TEST_SUITE_P(BelowALink, HostileArchive,
                         ::testing::Values(Hostile{"file one level under a link that stays inside", kThroughALink,
                                                   [](const Outside&) {
                                                     // The link "lib" leads to "sub" and is allowed by
                                                     // itself; writing "lib/x" through it is what gets
                                                     // refused, although the file would land inside.
                                                     return make_archive({{ArchiveEntry::Dir, "sub", "", 0755},
                                                                          {ArchiveEntry::Symlink, "lib", "sub", 0777},
                                                                          {ArchiveEntry::File, "lib/x", "x", 0644}});
                                                   }},
                                           Hostile{"file one level under a link an earlier archive left", kThroughALink,
                                                   [](const Outside&) {
                                                     return make_archive({{ArchiveEntry::File, "s1/x", "x", 0644}});
                                                   },
                                                   link_to_the_folder_itself}));

// An entry with a ".." part is skipped, wherever the part stands; the rest is unpacked.
TEST_F(Download, EntriesWithADotDotPartAreSkipped) {
  // The second entry would come down to the client's own name if its path were shortened first.
  // Its text differs from the real client, so the content check below shows that it was skipped.
  install_old_client("v1");
  serve("v2", make_archive({{ArchiveEntry::File, "../escaped", "x", 0644},
                            {ArchiveEntry::File, "sub/../frpc_linux_amd64", "not the client", 0755},
                            {ArchiveEntry::File, "lib/..", "x", 0644},
                            {ArchiveEntry::File, kClientName, kNewClient, 0755}}));
  auto answer = download_frpc();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(client()), kNewClient);
  std::vector<std::string> present;
  // Walks the folder above the data directory, so an escaped file would be listed. The exact list
  // also shows that no "sub" or "lib" folder was made for a skipped entry.
  for (auto& e : fs::recursive_directory_iterator(data.scratch.path())) {
    present.push_back(e.path().lexically_relative(data.scratch.path()).string());
  }
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, (std::vector<std::string>{"data", "data/config.json", "data/frpc_linux_amd64"}));
}

// A nested folder that is a link (made by hand or by an older launcher) is not followed:
// the file it leads to stays where it is.
TEST_F(Download, NestedFolderThatIsALinkIsNotFollowed) {
  write_settings(std::nullopt);
  fs::path outdir = data.scratch.path() / "outdir";
  write_file(outdir / "frpc", "outside", fs::perms(0600));
  // The link has the nested folder's name and leads to a folder with an "frpc" in it, just what
  // the installer would move up if it followed the link.
  fs::create_symlink(outdir, data.dir / "frpc_linux_amd6464");
  serve("v9", make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0644}}));
  auto answer = download_frpc();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(client()), kNewClient);
  EXPECT_EQ(read_file(outdir / "frpc"), "outside");
  EXPECT_EQ(fs::status(outdir / "frpc").permissions(), fs::perms(0600));
  // The link itself is removed while its target stays. symlink_status is needed here to see the
  // name and not the folder behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data.dir / "frpc_linux_amd6464")));
}

TEST_F(Download, NestedClientThatIsALinkIsNotMoved) {
  write_settings(std::nullopt);
  fs::path victim = data.scratch.path() / "victim";
  write_file(victim, "secret", fs::perms(0600));
  fs::create_directories(data.dir / "frpc_linux_amd6464");
  fs::create_symlink(victim, data.dir / "frpc_linux_amd6464/frpc");
  // The archive brings no client, so the one candidate is the leftover nested "frpc", which is a
  // link to the victim. The download must fail instead of moving the link up or changing the mode
  // of its target.
  serve("v10", make_archive({{ArchiveEntry::File, "README", "no client", 0644}}));
  auto answer = download_frpc();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(kClientLink)) << answer.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(client())));
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0600));
}

TEST_F(Download, DotDotEntriesAreSkippedAndLeadingSlashesIgnored) {
  write_settings(std::nullopt);
  // The process id makes the name unlikely to exist already in "/", where its absence is checked
  // below.
  std::string marker = "pq-tunnel-test-" + std::to_string(::getpid());
  // The first two entries hold a ".." part and are skipped. The next two lose their leading
  // slashes and land in the data directory. The symlink resolves from "sub" to the marker at the
  // top, and the hard link names a file that an earlier entry made, so both are kept.
  serve("v7", make_archive({{ArchiveEntry::File, "../" + marker, "escaped", 0644},
                            {ArchiveEntry::File, "sub/../../" + marker, "escaped", 0644},
                            {ArchiveEntry::File, "/" + marker, "inside", 0644},
                            {ArchiveEntry::File, "//" + std::string(kClientName), kNewClient, 0755},
                            {ArchiveEntry::Symlink, "sub/peer", "../" + marker, 0777},
                            {ArchiveEntry::Hardlink, "sub/copy", marker, 0644}}));
  auto answer = download_frpc();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(data.dir / marker), "inside");
  EXPECT_EQ(read_file(client()), kNewClient);
  EXPECT_EQ(read_file(data.dir / "sub/peer"), "inside") << "a link that stays inside is kept";
  // Equivalence means the same file on disk; a copy with equal contents would not pass.
  EXPECT_TRUE(fs::equivalent(data.dir / "sub/copy", data.dir / marker)) << "a hard link to an earlier file is kept";
  EXPECT_FALSE(fs::exists("/" + marker));
  EXPECT_FALSE(fs::exists(data.scratch.path() / marker));
}

TEST_F(Download, SetIdAndStickyBitsAreDropped) {
  write_settings(std::nullopt);
  // The client needs no special bits, so the other two entries test them: 06755 is set-user-id and
  // set-group-id over 0755, and 01777 is the sticky bit over 0777.
  serve("v8", make_archive({{ArchiveEntry::File, kClientName, kNewClient, 0755},
                            {ArchiveEntry::File, "helper", "x", 06755},
                            {ArchiveEntry::Dir, "shared", "", 01777}}));
  ASSERT_TRUE(download_frpc());
  struct stat st;
  ASSERT_EQ(::stat((data.dir / "helper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((data.dir / "shared").c_str(), &st), 0);
  // Expecting 0777 means that the folder's mode must be set outright: a common umask of 022 would
  // leave a newly made folder at 0755.
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}

struct BadAnswer {
  const char* what;
  std::string body;
  // Only the beginning is fixed, since what follows quotes the reader's own message.
  std::string error_prefix;
};

class BadSoftwareAnswer : public Download, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(BadSoftwareAnswer, FailsBeforeTouchingTheClient) {
  install_old_client("v1");
  serve_body(GetParam().body);
  auto answer = download_frpc();
  ASSERT_FALSE(answer) << GetParam().what;
  EXPECT_TRUE(answer.error().starts_with(GetParam().error_prefix))
      << GetParam().what << ": " << answer.error().substr(0, 300);
  // The answer stays short even when the body is hundreds of kilobytes long and the reader quotes
  // from it.
  EXPECT_LE(answer.error().size(), 700u) << GetParam().what;
  EXPECT_EQ(read_file(client()), kOldClient);
  // The record is rejected before any archive is requested, so a bad answer costs no download.
  EXPECT_EQ(file_requests(), 0);
}

constexpr const char* kUndecodable = "error decoding response body: ";

// The unterminated string is 900 << 10, or 921600 bytes, below the bound of 1048576, so it reaches
// the parser; 2 << 20 is 2097152 and is refused for its size. An empty source list decodes well
// and fails later, when an address is needed, hence its different text.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSoftwareAnswer,
    ::testing::Values(
        BadAnswer{"no source", R"({"data":{"latest":"v2"}})", kUndecodable},
        BadAnswer{"source member without value", R"({"data":{"latest":"v2","source":[{"label":"a"}]}})", kUndecodable},
        BadAnswer{"source member without label", R"({"data":{"latest":"v2","source":[{"value":"http://x/"}]}})",
                  kUndecodable},
        BadAnswer{"latest is a number", R"({"data":{"latest":2,"source":[]}})", kUndecodable},
        BadAnswer{"duplicate latest", R"({"data":{"latest":"v2","latest":"v3","source":[]}})", kUndecodable},
        BadAnswer{"no data", R"({"flag":false,"msg":"down"})", kUndecodable},
        BadAnswer{"not JSON", "<html>busy</html>", kUndecodable},
        BadAnswer{"empty source list", R"({"data":{"latest":"v2","source":[]}})", "获取下载地址失败: "},
        // What the reader quotes is cut short, its words kept.
        BadAnswer{"unterminated string", R"({"data":{"latest":")" + std::string(900 << 10, 'v'),
                  std::string(kUndecodable) + "[json.exception.parse_error.101] parse error at line 1"},
        BadAnswer{"beyond the bound", R"({"data":{"latest":")" + std::string(2 << 20, 'v') + R"("}})",
                  "响应内容过大: 超过 1048576 字节"}));

// The key "extra" repeats "value" inside itself and must be skipped without complaint, unlike a
// repeated "latest", which is refused. The members may come in either order, as the second source
// shows.
TEST(SoftwareInfo, ReadsTheRecordAndSkipsOtherKeys) {
  auto info = parse_software_info(
      R"({"flag":true,"data":{"extra":{"value":1,"value":2},"source":[{"value":"https://a/","label":"A","x":0},)"
      R"({"label":"B","value":"https://b/"}],"latest":"/v1/"}})");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->data.latest, "/v1/");
  ASSERT_EQ(info->data.source.size(), 2u);
  EXPECT_EQ(info->data.source[0].value, "https://a/");
  EXPECT_EQ(info->data.source[1].label, "B");
}

// The first source is used and the parts are joined exactly as they came. With "v1" there are no
// slashes, and none are put in.
TEST(SoftwareInfo, AddressJoinsThePartsAsReceived) {
  SoftwareData data{"/v1/", {{"A", "https://dl.example/frp"}, {"B", "https://other/"}}};
  EXPECT_EQ(download_address(data).value(), "https://dl.example/frp/v1/frpc_linux_amd64.tar.gz");
  data.latest = "v1";
  EXPECT_EQ(download_address(data).value(), "https://dl.example/frpv1frpc_linux_amd64.tar.gz");
}

// Slashes go from both ends only: "/a/b/" keeps the inner one. Text made of nothing but slashes
// becomes empty, and empty text stays empty.
TEST(SoftwareInfo, VersionLosesEverySurroundingSlash) {
  struct Case {
    const char* latest;
    const char* version;
  };
  for (auto [latest, version] : {Case{"/v1/", "v1"}, Case{"///v1//", "v1"}, Case{"v1", "v1"}, Case{"/a/b/", "a/b"},
                                 Case{"///", ""}, Case{"", ""}}) {
    EXPECT_EQ(trim_slashes(latest), version) << latest;
  }
}

}  // namespace
}  // namespace pq::tunnel
