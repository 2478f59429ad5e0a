/*
 * Checks the texts the shell reports about its system and build, and the commands that use the app
 * data folder. Distribution cases run as a table with the contents of the two system files passed
 * in, so the result does not depend on the machine. The folder tests work in a temporary
 * directory, and those that open it replace PATH so that no real file manager starts. PATH belongs
 * to the whole process, so the fixture puts it back after each test.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/sysinfo.h"
#include "support/files.h"

namespace fs = std::filesystem;
using pq::testing::read_file;
using pq::testing::write_file;

namespace {

struct DistributionCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  // An unreadable file is nullopt; an empty string is a file that was read and had no content.
  std::optional<std::string> os_release;
  std::optional<std::string> proc_version;
  std::string expected;
};

// GoogleTest finds this by argument lookup and prints the short name instead of the raw bytes of
// the case.
void PrintTo(const DistributionCase& c, std::ostream* os) { *os << c.name; }

class Distribution : public ::testing::TestWithParam<DistributionCase> {};

TEST_P(Distribution, FollowsOsReleaseThenProcVersion) {
  EXPECT_EQ(pq::shell::describe_distribution(GetParam().os_release, GetParam().proc_version), GetParam().expected);
}

const std::string kProc = "Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org) #1 SMP\n";

// The first line starting exactly with PRETTY_NAME= decides, even when its value is empty; the
// kernel text counts only if no such line exists. Double quotes are stripped from both ends but
// kept inside the value. The fallback splits on whitespace and joins up to three words with single
// spaces, so a tab, blank lines and a fourth word still give "Linux version 6.6.0".
INSTANTIATE_TEST_SUITE_P(
    Cases, Distribution,
    ::testing::Values(
        DistributionCase{"quoted",
                         "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
                         kProc, "Debian GNU/Linux 12 (bookworm)"},
        DistributionCase{"single_quotes_kept", "PRETTY_NAME='Alpine Linux v3.19'\n", kProc, "'Alpine Linux v3.19'"},
        DistributionCase{"doubled_quotes_all_removed", "PRETTY_NAME=\"\"Arch\"\"\n", kProc, "Arch"},
        DistributionCase{"inner_quotes_stay", "PRETTY_NAME=\"My \"Own\" OS\"", kProc, "My \"Own\" OS"},
        DistributionCase{"unquoted_last_line_without_end", "ID=x\nPRETTY_NAME=Void", kProc, "Void"},
        DistributionCase{"crlf_lines", "ID=fedora\r\nPRETTY_NAME=\"Fedora Linux 39\"\r\nVERSION=39\r\n", kProc,
                         "Fedora Linux 39"},
        DistributionCase{"first_match_wins", "PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", kProc, "first"},
        DistributionCase{"blanks_do_not_count",
                         " PRETTY_NAME=\"indented\"\nPRETTY_NAME = \"spaced\"\nPRETTY_NAME=\"exact\"\n", kProc,
                         "exact"},
        DistributionCase{"lower_case_does_not_count", "pretty_name=\"lower\"\n", kProc, "Linux version 6.1.0-13-amd64"},
        DistributionCase{"empty_value_no_fallback", "PRETTY_NAME=\n", kProc, ""},
        DistributionCase{"only_quotes_no_fallback", "PRETTY_NAME=\"\"\n", kProc, ""},
        DistributionCase{"no_line_falls_back", "NAME=Gentoo\n", kProc, "Linux version 6.1.0-13-amd64"},
        DistributionCase{"unreadable_falls_back", std::nullopt, "Linux\tversion\n\n  6.6.0  extra",
                         "Linux version 6.6.0"},
        DistributionCase{"two_words", std::nullopt, "Linux version", "Linux version"},
        DistributionCase{"one_word_trailing_blank", std::nullopt, "Linux \n", "Linux"},
        DistributionCase{"no_words", std::nullopt, " \n\t", ""}, DistributionCase{"empty_proc", std::nullopt, "", ""},
        DistributionCase{"nothing_readable", std::nullopt, std::nullopt, "Linux (unknown distribution)"},
        DistributionCase{"empty_os_release", "", std::nullopt, "Linux (unknown distribution)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildConstants, StampAndSystemHaveTheirForms) {
  EXPECT_TRUE(std::regex_match(pq::shell::build_info(), std::regex(R"(build\.\d{6}_\d{4}_[0-9a-f]{7})")))
      << pq::shell::build_info();
  EXPECT_EQ(pq::shell::system_info(), "linux-x86_64");
}

class DataDirCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_ / "com.pm-qel.app";
    fs::create_directories(dir_);
    pq::shell::set_app_dir(dir_);
    const char* path = ::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  // A stand-in file manager that records its arguments, one per line.
  fs::path install_fake_opener() {
    fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    // The script writes the argument count and the arguments to a temporary name and then renames
    // it, so a waiting test never sees a half-written file. mv needs its full path because PATH
    // holds just this folder.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + (root_ / "opened.tmp").string() +
                                     "'\n/bin/mv '" + (root_ / "opened.tmp").string() + "' '" +
                                     (root_ / "opened").string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    ::setenv("PATH", bin.c_str(), 1);
    return root_ / "opened";
  }
  static bool wait_for(const fs::path& path) {
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
  }

  pq::testing::TempDir temp_{"pq-sysinfo"};
  fs::path root_ = temp_.path();
  fs::path dir_;
  std::string saved_path_;
};

TEST_F(DataDirCommands, QelVersionCreatesAMissingFileAndReportsABrokenOne) {
  auto version = pq::shell::qel_version();
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version.value(), "0.8.1");
  EXPECT_TRUE(fs::exists(dir_ / "config.json"));

  // The first object is complete, but the second one after it makes the whole file invalid, so no
  // version is taken from it.
  write_file(dir_ / "config.json", R"({"qel_version": "0.9.0"} {})");
  auto broken = pq::shell::qel_version();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("解析配置文件失败: ")) << broken.error();
}

TEST_F(DataDirCommands, DataDirTextReplacesBytesThatAreNotUtf8) {
  pq::shell::set_app_dir("/tmp/pq-\xff-数据/com.pm-qel.app");
  EXPECT_EQ(pq::shell::app_data_dir_text(), "/tmp/pq-\uFFFD-数据/com.pm-qel.app");
}

TEST_F(DataDirCommands, OpenRecreatesTheDirectoryAndPassesItAsTheOnlyArgument) {
  const fs::path opened = install_fake_opener();
  // A shell would split this at the space and run the part in brackets; as a direct argument it
  // arrives whole, and the recorded count is 1.
  const fs::path odd = root_ / "with space; $(touch pwned)";
  fs::create_directories(odd);
  pq::shell::set_app_dir(odd / "com.pm-qel.app");

  auto result = pq::shell::open_app_data_dir();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::is_directory(odd / "com.pm-qel.app"));
  // The opener is not waited for, and no child of ours is left to reap.
  errno = 0;
  // A child still running would give 0 and a finished one its pid; ECHILD means there is none at
  // all, even right after the launch.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(wait_for(opened));
  EXPECT_EQ(read_file(opened), "1\n" + (odd / "com.pm-qel.app").string() + "\n");
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(DataDirCommands, OpenWithoutAnOpenerOrADirectoryFails) {
  fs::create_directories(root_ / "empty-bin");
  ::setenv("PATH", (root_ / "empty-bin").c_str(), 1);
  auto no_opener = pq::shell::open_app_data_dir();
  ASSERT_FALSE(no_opener);
  EXPECT_TRUE(no_opener.error().starts_with("打开目录失败: ")) << no_opener.error();

  write_file(root_ / "plain", "");
  // A folder cannot be made below a regular file, whatever the user's rights. PATH still has no
  // opener, so this error also shows that the folder is created first.
  pq::shell::set_app_dir(root_ / "plain" / "com.pm-qel.app");
  auto no_dir = pq::shell::open_app_data_dir();
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().starts_with("创建目录失败: ")) << no_dir.error();
}

}  // namespace
