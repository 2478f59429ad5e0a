/*
 * Runs install_program and remove_install_leftovers on real files in scratch folders. The tests
 * check the program's bytes, its mode bits and the number of entries beside it, because a
 * forgotten temporary file shows only as an extra entry. Refused targets, a folder that takes no
 * new files and a child killed during the write must all leave what was there untouched. The last
 * test then runs the clean-up over the killed child's remains, next to look-alike files that have
 * to survive.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "platform/common/environment.h"
#include "platform/desktop/updater.h"
#include "support.h"

namespace pq::platform::updater {
namespace {

using pq::testing::read_file;
using pq::testing::run;
using pq::testing::TempDir;
using pq::testing::write_file;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  // The mask drops the file-type bits of st_mode but keeps set-user-ID, set-group-ID and sticky,
  // so 04755 comes back as 04755 and not as 0755.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(InstallProgram, ReplacesTheFileWholeAndKeepsItsMode) {
  for (mode_t mode : {0755, 0700, 0751, 04755}) {
    TempDir dir;
    fs::path program = dir / "pelimor_qel";
    // The old file is far longer than the new one, so an overwrite that did not truncate would
    // leave a tail of 'o' bytes and fail the content check.
    write_file(program, std::string(100000, 'o'));
    ::chmod(program.c_str(), mode);
    std::string package =
        "\x7f"
        "ELF new program";
    ASSERT_TRUE(install_program(package, program).ok());
    EXPECT_EQ(read_file(program), package);
    EXPECT_EQ(mode_of(program), mode) << std::oct << mode;
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file is left beside the program";
  }
}

TEST(InstallProgram, ThroughALinkReplacesTheFileItPointsAt) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::path program = dir / "real" / "Pelimor-Qel.AppImage";
  write_file(program, "old");
  ::chmod(program.c_str(), 0755);
  fs::create_symlink(program, dir / "link");
  ASSERT_TRUE(install_program("new", dir / "link").ok());
  // A rename onto the link's own path would turn the link into a regular file and leave the real
  // program old; this and the next check rule out both.
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(program), "new");
  EXPECT_EQ(mode_of(program), 0755u);
}

TEST(InstallProgram, ATargetThatIsNoProgramFileIsAnErrorAndStaysAsItWas) {
  TempDir dir;
  fs::create_directory(dir / "a-directory");
  write_file(dir / "a-directory" / "inside", "kept");
  struct Case {
    const char* what;
    fs::path target;
  };
  const Case cases[] = {{"missing", dir / "missing"}, {"directory", dir / "a-directory"}, {"empty path", fs::path()}};
  for (const auto& c : cases) {
    auto installed = install_program("new", c.target);
    ASSERT_FALSE(installed.ok()) << c.what;
    EXPECT_TRUE(installed.error().starts_with("cannot install over ")) << installed.error();
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(read_file(dir / "a-directory" / "inside"), "kept");
  // The one entry is a-directory itself: neither the missing target nor a temporary file was
  // created.
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(InstallProgram, AnUnwritableFolderLeavesTheOldProgram) {
  TempDir dir;
  fs::path program = dir / "pelimor_qel";
  write_file(program, "old program");
  // Root ignores modes; an immutable folder refuses new files even to root.
  if (run({"chattr", "+i", dir.path().string()}) != 0) GTEST_SKIP() << "chattr +i is not available here";
  auto installed = install_program("new", program);
  // The flag comes off before the first ASSERT, which returns from the test on failure; while it
  // is set, nothing in the folder can be deleted.
  run({"chattr", "-i", dir.path().string()});
  ASSERT_FALSE(installed.ok());
  EXPECT_TRUE(installed.error().starts_with("cannot write beside ")) << installed.error();
  EXPECT_EQ(read_file(program), "old program");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(InstallProgram, WhatAKilledInstallLeftGoesAtTheNextStart) {
  TempDir dir;
  fs::path program = dir / "pelimor_qel";
  write_file(program, "old program");
  ::chmod(program.c_str(), 0755);
  // The child dies half-way through writing the package.
  int status = pq::testing::run_cut_short([&] { (void)install_program(std::string(4 * 1024 * 1024, 'n'), program); });
  // SIGXFSZ is raised by a write past the file size limit, so it proves that the child died while
  // writing, not before or after.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_EQ(read_file(program), "old program");
  // The old program and the child's partial file. Without the second one the clean-up below would
  // have nothing to prove.
  ASSERT_EQ(entries(dir.path()), 2u);

  // Kept: a live writer's file (pid 1), another program's, and an earlier build's that is
  // recent enough to be an install in progress; an earlier build's abandoned one goes.
  const std::vector<std::string> kept = {".pelimor_qel.1.0.tmp", ".other.99999999.0.tmp", ".pelimor_qel.update-Rc3n7q"};
  for (const auto& name : kept) write_file(dir / name, "x");
  write_file(dir / ".pelimor_qel.update-a8Xk2Z", "x");
  // Its age separates this file from the kept .pelimor_qel.update-Rc3n7q, which was written a
  // moment ago.
  fs::last_write_time(dir / ".pelimor_qel.update-a8Xk2Z", fs::file_time_type::clock::now() - std::chrono::hours(2));

  remove_install_leftovers(program);
  std::vector<std::string> expected = kept;
  expected.push_back("pelimor_qel");
  // The vectors are compared position by position, so the expected names are sorted first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pq::testing::names_in(dir.path()), expected);
  EXPECT_EQ(read_file(program), "old program");
}

}  // namespace
}  // namespace pq::platform::updater
