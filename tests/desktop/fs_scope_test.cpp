/*
 * Checks which paths the file service and the asset scheme may reach, and that refused or failed
 * calls leave the disk unchanged. Patterns from the descriptor are combined with a set of app
 * folders into a scope, and each operation receives that scope with its path. The Scope fixture
 * builds a temporary tree with links that lead out of the allowed folders and between them. Its
 * tests ask the check directly, then run real operations and inspect the disk. Other tests cover a
 * full disk, the pattern forms one at a time, and the choice of a free name for a download.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "descriptor/descriptor.h"
#include "platform/desktop/asset_scheme.h"
#include "platform/desktop/fs_service.h"
#include "support.h"

namespace {

using namespace desktop_test;

// data/ (deep), config/ and cache/ (folder and direct entries), outside/ beside them.
class Scope : public ::testing::Test {
 protected:
  // The folder paths have to be filled in before the two scopes are built from them at the end.
  // Both scopes share the same folders and differ only in the descriptor list they come from.
  void SetUp() override {
    dirs.data = root.path() / "data" / "app";
    dirs.local_data = dirs.data;
    dirs.config = root.path() / "config" / "app";
    dirs.cache = root.path() / "cache" / "app";
    dirs.log = dirs.data / "logs";
    for (const auto& d : {dirs.data / "backgrounds", dirs.config / "sub", dirs.cache, root.path() / "outside"}) {
      fs::create_directories(d);
    }
    write_file(root.path() / "outside" / "secret", "secret");
    fs::create_symlink(root.path() / "outside", dirs.data / "to_outside");
    fs::create_symlink(root.path() / "outside" / "secret", dirs.data / "backgrounds" / "secret_link.png");
    // The target does not exist. A write that followed this link would create the file outside the
    // scope, which a check limited to existing targets would miss.
    fs::create_symlink(root.path() / "outside" / "not_yet", dirs.data / "dangling");
    // This link leaves one allowed folder for another, so a path through it is judged by where it
    // ends up.
    fs::create_symlink(dirs.data / "backgrounds", dirs.config / "to_data");
    scope = pq::platform::fs_scope_for(launcher.scopes.fs_allow, dirs);
    backgrounds = pq::platform::fs_scope_for(launcher.scopes.asset_allow, dirs);
  }
  // Joining does not normalise, so any ".." in the argument reaches the code under test unchanged.
  std::string at(const std::string& rel) const { return (root.path() / rel).string(); }

  const pq::platform::Descriptor launcher = pq::descriptor::build_descriptor();
  TempDir root{"pq-desktop"};
  pq::platform::AppDirs dirs;
  pq::platform::FsScope scope;
  pq::platform::FsScope backgrounds;
};

TEST_F(Scope, AllowsTheFoldersAndRefusesEverythingElse) {
  struct Case {
    std::string path;
    bool allowed;
  };
  // Paths are judged after links and ".." are resolved, and the target need not exist.
  // "data/app/backgrounds/../x" ends at data/app/x and passes, while
  // "data/app/../../outside/secret" ends at outside/secret and is refused. Data is open to any
  // depth; config and cache stop at direct entries, so "config/app/sub" passes but
  // "config/app/sub/nested.json" does not. Relative and empty paths are refused.
  const std::vector<Case> cases = {
      {at("data/app"), true},
      {at("data/app/backgrounds/new.png"), true},
      {at("data/app/a/b/c/deep.txt"), true},
      {at("data/app/backgrounds/../x"), true},
      {at("data/app/") + "%2e%2e%2fescape", true},  // a literal file name in the data folder
      {at("config/app"), true},
      {at("config/app/settings.json"), true},
      {at("config/app/sub"), true},
      {at("config/app/sub/nested.json"), false},
      {at("cache/app/x"), true},
      {at("cache/app/x/y"), false},
      {at("data"), false},
      {at("data/other"), false},
      {at("data/app/../../outside/secret"), false},
      {at("data/app/backgrounds/../../../outside/secret"), false},
      {at("data/app/to_outside/secret"), false},
      {at("data/app/to_outside/new"), false},
      {at("data/app/to_outside"), false},
      {at("data/app/dangling"), false},
      {at("data/app/dangling/x"), false},
      {at("data/app/backgrounds/secret_link.png"), false},
      {at("config/app/to_data/new.png"), true},  // resolves into the data folder
      {at("outside/secret"), false},
      {"data/app/relative", false},
      {"", false},
      {"/", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto checked = pq::platform::check_fs_scope(scope, c.path);
    EXPECT_EQ(checked.ok(), c.allowed) << c.path << (checked.ok() ? "" : " " + checked.error());
  }
}

TEST_F(Scope, RefusedOperationsLeaveTheDiskAsItWas) {
  EXPECT_FALSE(pq::platform::fs_write_file(scope, at("data/app/to_outside/secret"), "pwned").ok());
  EXPECT_FALSE(pq::platform::fs_write_file(scope, at("data/app/dangling"), "pwned").ok());
  EXPECT_FALSE(pq::platform::fs_mkdir(scope, at("data/app/to_outside/made"), true).ok());
  EXPECT_FALSE(pq::platform::fs_remove(scope, at("data/app/to_outside/secret"), false).ok());
  // A returned error alone would not prove that nothing happened, so the three places the calls
  // aimed at are inspected as well.
  EXPECT_EQ(read_file(root.path() / "outside" / "secret"), "secret");
  EXPECT_FALSE(fs::exists(root.path() / "outside" / "not_yet"));
  EXPECT_FALSE(fs::exists(root.path() / "outside" / "made"));
}

TEST_F(Scope, RemoveHandlesFilesFoldersAndLinks) {
  write_file(dirs.data / "tree" / "a" / "b.txt", "x");
  // Without the recursive flag a folder with content is refused whole; the nested file checked
  // next must survive.
  auto flat = pq::platform::fs_remove(scope, (dirs.data / "tree").string(), false);
  EXPECT_FALSE(flat.ok());
  EXPECT_TRUE(fs::exists(dirs.data / "tree" / "a" / "b.txt"));
  EXPECT_TRUE(pq::platform::fs_remove(scope, (dirs.data / "tree").string(), true).ok());
  EXPECT_FALSE(fs::exists(dirs.data / "tree"));
  // A link's removal takes the link, never what it points at, even recursively.
  EXPECT_TRUE(pq::platform::fs_remove(scope, (dirs.data / "to_outside").string(), true).ok());
  // symlink_status looks at the link itself, so the result does not depend on whether its target
  // exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dirs.data / "to_outside")));
  EXPECT_EQ(read_file(root.path() / "outside" / "secret"), "secret");
}

TEST_F(Scope, MkdirAndWriteWorkInsideTheScope) {
  EXPECT_TRUE(pq::platform::fs_mkdir(scope, (dirs.data / "x" / "y").string(), true).ok());
  // The parent "p" is missing, and only the recursive form creates parents.
  EXPECT_FALSE(pq::platform::fs_mkdir(scope, (dirs.data / "p" / "q").string(), false).ok());
  // The folder was made by the first call, and the plain form treats an existing folder as an
  // error.
  EXPECT_FALSE(pq::platform::fs_mkdir(scope, (dirs.data / "x").string(), false).ok());
  // The length is given because a string built from the literal alone would end at the zero byte
  // and hold just "a".
  ASSERT_TRUE(
      pq::platform::fs_write_file(scope, (dirs.data / "x" / "y" / "f.bin").string(), std::string("a\0b", 3)).ok());
  EXPECT_EQ(read_file(dirs.data / "x" / "y" / "f.bin"), std::string("a\0b", 3));
  ASSERT_TRUE(pq::platform::fs_write_file(scope, (dirs.data / "x" / "y" / "f.bin").string(), "short").ok());
  EXPECT_EQ(read_file(dirs.data / "x" / "y" / "f.bin"), "short");
}

using pq::testing::names_in;

TEST(PageWrites, OnAFullDiskLeaveTheOldFileOrNothing) {
  pq::testing::SmallDisk disk;
  // The disk has to be really full for this test, so without the small mount it is skipped, not
  // failed.
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
  pq::platform::AppDirs dirs;
  // All folders share the one small disk, so whichever of them the descriptor's patterns name, the
  // writes end up there.
  dirs.data = dirs.local_data = dirs.config = dirs.cache = dirs.log = disk.path();
  const auto scope = pq::platform::fs_scope_for(pq::descriptor::build_descriptor().scopes.fs_allow, dirs);
  const std::string picture(3 * 1024 * 1024, 'p');  // more than the disk holds

  auto fresh = pq::platform::fs_write_file(scope, (disk.path() / "new.png").string(), picture);
  ASSERT_FALSE(fresh.ok());
  EXPECT_TRUE(fresh.error().starts_with("写入文件失败: ")) << fresh.error();
  // The message must carry the system's reason as well as the prefix, so that the user learns the
  // disk is full.
  EXPECT_NE(fresh.error().find(std::strerror(ENOSPC)), std::string::npos) << fresh.error();
  EXPECT_TRUE(names_in(disk.path()).empty()) << "no empty or partial file is left";

  // The second half replaces an existing file. Truncating it before the new data is stored would
  // lose the old picture, and the listing afterwards also rules out a leftover temporary file.
  write_file(disk.path() / "old.png", "old picture");
  ASSERT_FALSE(pq::platform::fs_write_file(scope, (disk.path() / "old.png").string(), picture).ok());
  EXPECT_EQ(read_file(disk.path() / "old.png"), "old picture");
  EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"old.png"});
}

// Runs a call on a thread; should it block on the FIFO, a writer that comes and goes ends
// the wait, so the test fails instead of hanging.
template <typename Call>
auto without_blocking(Call call, const fs::path& fifo) {
  // The async policy forces a real thread. A deferred call would start only in get(), on this
  // thread, and the timeout could not catch it.
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the call blocked on the FIFO";
    // Open ends for a blocked writer and a blocked reader, kept until the call is done.
    pq::platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    // The reader has to be opened first: a non-blocking open for writing fails on a FIFO that has
    // no reader. Leaving without this help would hang too, because the future's destructor waits
    // for the call.
    pq::platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    return running.get();
  }
  return running.get();
}

TEST_F(Scope, SpecialFilesAreRefusedWithoutWaiting) {
  const fs::path fifo = dirs.data / "backgrounds" / "pipe.png";
  // The FIFO lies in the backgrounds folder, which both scopes cover, so the path is allowed and
  // the refusal must come from the file's type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);

  // A plain open for writing would wait here until some reader appeared.
  auto written = without_blocking([&] { return pq::platform::fs_write_file(scope, fifo.string(), "x"); }, fifo);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("写入文件失败: ")) << written.error();
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";

  // With no reserved characters given, slashes are escaped too: "/tmp/a" becomes "%2Ftmp%2Fa", so
  // the whole path is one segment of the URI.
  g_autofree char* escaped = g_uri_escape_string(fifo.c_str(), nullptr, FALSE);
  const std::string uri = std::string("asset://localhost/") + escaped;
  auto served = without_blocking([&] { return pq::platform::open_asset(backgrounds, uri); }, fifo);
  EXPECT_FALSE(served.ok());

  // An ordinary file in the same folder must still open, which shows that the type check does not
  // refuse everything.
  write_file(dirs.data / "backgrounds" / "pic.png", "png");
  g_autofree char* picture = g_uri_escape_string((dirs.data / "backgrounds" / "pic.png").c_str(), nullptr, FALSE);
  auto opened = pq::platform::open_asset(backgrounds, std::string("asset://localhost/") + picture);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->size, 3);
  // The buffer is larger than the file, so reading exactly 3 bytes shows that the descriptor
  // stands at the start and that nothing follows.
  char bytes[8];
  EXPECT_EQ(::read(opened->file.get(), bytes, sizeof bytes), 3);
}

// --- the asset scheme ---------------------------------------------------------------

TEST_F(Scope, AssetServesOnlyDirectEntriesOfTheBackgroundsFolder) {
  const auto folder = dirs.data / "backgrounds";
  write_file(folder / "pic one.png", "png");
  write_file(folder / "sub" / "inner.png", "png");
  // The name is literally a percent sign, "2" and "F". Its escaped form is "%252F", which one
  // decoding turns back into the name; a second decoding would make it a slash.
  write_file(folder / "%2F", "literal");
  auto encoded = [](const fs::path& p) {
    g_autofree char* e = g_uri_escape_string(p.c_str(), nullptr, FALSE);
    return std::string("asset://localhost/") + e;
  };
  struct Case {
    std::string uri;
    std::optional<fs::path> file;
  };
  // Slashes may be escaped or plain, as the two forms of "pic one.png" show. The scope is applied
  // after decoding, so "%2F.." climbs like "/.." and is refused. The folder itself, entries in its
  // subfolder, a link that leads out and an encoded zero byte give no file either.
  const std::vector<Case> cases = {
      {encoded(folder / "pic one.png"), folder / "pic one.png"},
      {"asset://localhost" + (folder / "pic%20one.png").string(), folder / "pic one.png"},
      {encoded(folder / "%2F"), folder / "%2F"},
      {encoded(folder / "sub" / "inner.png"), std::nullopt},
      {encoded(folder / ".." / "backgrounds" / ".." / "x.png"), std::nullopt},
      {encoded(folder) + "%2F..%2F..%2F..%2F..%2Foutside%2Fsecret", std::nullopt},
      {encoded(folder) + "%2F..%2F..%2F..%2F..%2Foutside%252Fsecret", std::nullopt},
      {encoded(folder / "secret_link.png"), std::nullopt},
      {encoded(root.path() / "outside" / "secret"), std::nullopt},
      {encoded(dirs.data / "config.json"), std::nullopt},
      {encoded(folder), std::nullopt},
      {"asset://localhost/%2Fetc%2Fpasswd", std::nullopt},
      {"asset://localhost/" + std::string("%00"), std::nullopt},
      {"not a uri", std::nullopt},
  };
  for (const auto& c : cases) {
    auto file = pq::platform::asset_file_for(backgrounds, c.uri);
    if (c.file) {
      // A failed result has no path to compare, so the test stops here before value() is read.
      ASSERT_TRUE(file.ok()) << c.uri << " " << file.error();
      EXPECT_EQ(file.value(), *c.file) << c.uri;
    } else {
      EXPECT_FALSE(file.ok()) << c.uri << " gave " << (file.ok() ? file.value().string() : "");
    }
  }
}

// --- patterns of the descriptor's scopes ---------------------------------------------

TEST(ScopePatterns, ReachAsFarAsTheyNameAndNoFurther) {
  TempDir root{"pq-desktop"};
  pq::platform::AppDirs dirs;
  // Both names share one folder, so a $APPLOCALDATA pattern is checked against a path in data.
  dirs.data = dirs.local_data = root.path() / "data";
  dirs.config = root.path() / "config";
  dirs.cache = root.path() / "cache";
  dirs.log = dirs.data / "logs";
  for (const auto& d : {dirs.data, dirs.config, dirs.cache}) fs::create_directories(d);
  struct Case {
    std::string pattern;
    fs::path path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"$APPCACHE", dirs.cache, true},
      {"$APPCACHE", dirs.cache / "x", false},
      {"$APPCACHE/*", dirs.cache / "x", true},
      {"$APPCACHE/*", dirs.cache, false},
      {"$APPCACHE/*", dirs.cache / "x" / "y", false},
      {"$APPCACHE/**", dirs.cache / "x" / "y", true},
      {"$APPCACHE/**", dirs.data / "x", false},
      {"$APPLOCALDATA/*", dirs.data / "x", true},
      {"$APPLOG/*", dirs.data / "logs" / "today.log", true},
      {"$APPLOG/*", dirs.data / "today.log", false},
      {"$APPDATA/backgrounds/*", dirs.data / "backgrounds" / "a.png", true},
      {"$APPDATA/backgrounds/*", dirs.data / "a.png", false},
      {"$APPCONFIG/a/b/**", dirs.config / "a" / "b" / "c" / "d", true},
      {"$APPCONFIG/a/b/**", dirs.config / "a" / "c", false},
      // Forms it cannot read allow nothing.
      {"", dirs.data / "x", false},
      {"*", dirs.data / "x", false},
      {"/**", dirs.data / "x", false},
      {(dirs.data / "*").string(), dirs.data / "x", false},
      {"$HOME/*", dirs.data / "x", false},
      {"$appdata/*", dirs.data / "x", false},
      {"$APPDATA/../*", dirs.data / "x", false},
      {"$APPDATA/../*", root.path() / "x", false},
      {"$APPDATA/*/x", dirs.data / "y" / "x", false},
      {"$APPDATA/b*/*", dirs.data / "backgrounds" / "a.png", false},
      {"$APPDATA/**/x", dirs.data / "y" / "x", false},
  };
  for (const auto& c : cases) {
    // Each scope is built from a single pattern, so no other pattern can be what allows a path.
    const auto scope = pq::platform::fs_scope_for({c.pattern}, dirs);
    EXPECT_EQ(pq::platform::check_fs_scope(scope, c.path.string()).ok(), c.allowed) << c.pattern << " " << c.path;
  }
  // An empty list allows nothing, not even the data folder itself.
  EXPECT_FALSE(pq::platform::check_fs_scope(pq::platform::fs_scope_for({}, dirs), dirs.data.string()).ok());
}

// --- downloads ----------------------------------------------------------------------

TEST(Downloads, KeepTheSuggestedNameAndNeverOverwrite) {
  TempDir dir{"pq-desktop"};
  write_file(dir.path() / "logs.txt", "1");
  write_file(dir.path() / "logs (1).txt", "2");
  write_file(dir.path() / "archive.tar.gz", "3");
  // A check that follows links would call this name free because the target is missing. The link
  // still occupies the name, so the expected result is "dangling (1).txt".
  fs::create_symlink("/nonexistent", dir.path() / "dangling.txt");
  struct Case {
    std::string suggested;
    std::string expected;
  };
  // Numbers are tried upwards until a name is free: "logs.txt" and "logs (1).txt" exist, so the
  // result is "logs (2).txt". The number goes before the last extension only, which gives
  // "archive.tar (1).gz". Folders in the suggestion are dropped, and a suggestion that leaves no
  // usable name becomes "download".
  const std::vector<Case> cases = {
      {"pelimor-qel-logs-2026-01-02T03-04-05.txt", "pelimor-qel-logs-2026-01-02T03-04-05.txt"},
      {"logs.txt", "logs (2).txt"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"dangling.txt", "dangling (1).txt"},
      {"../../etc/evil.txt", "evil.txt"},
      {"..", "download"},
      {"", "download"},
  };
  for (const auto& c : cases) {
    // The call picks a path without creating the file. The last two cases rely on this, since both
    // expect plain "download".
    EXPECT_EQ(pq::platform::unique_download_path(dir.path(), c.suggested), dir.path() / c.expected) << c.suggested;
  }
}

}  // namespace
