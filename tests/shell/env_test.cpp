/*
 * Checks settings that live both in the process environment and in the env_vars map of
 * config.json. A test points the shell at its own temporary folder, calls set_env, get_env or
 * export_saved_settings, then inspects both sides: process_variable for the environment,
 * saved_vars or the raw text for the file. Writes and reads go to the process before the file, so
 * the two can disagree after a failed save. The environment outlives a test, which is why names
 * are unset in SetUp or at a test's end.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/env.h"
#include "support/files.h"

#include <vector>

namespace fs = std::filesystem;
using pq::testing::read_file;
using pq::testing::write_file;

namespace {

// Unset gives nullopt and set-but-empty gives an empty string; several tests depend on that
// difference. The text is copied because a later setenv may invalidate getenv's pointer.
std::optional<std::string> process_variable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class EnvSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_ / "com.pm-qel.app";
    fs::create_directories(dir_);
    pq::shell::set_app_dir(dir_);
    // The number of settings is limited, so names set by an earlier test in this process must not
    // use up the next test's allowance.
    pq::shell::forget_setting_names();
    for (const char* name : {"PQT_USE_DOH", "PQT_DOH_ADDR", "PQT_SAVED", "PQT_INHERITED", "PQT_UNSET", "PQT_A"}) {
      ::unsetenv(name);
    }
  }
  fs::path file() const { return dir_ / "config.json"; }
  // Parses the file afresh, so it shows what reached the disk. A failed parse is recorded as a
  // test failure and, like a missing map, yields an empty one.
  std::map<std::string, std::string> saved_vars() const {
    auto parsed = pq::shell::parse_config(read_file(file()));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed && parsed->env_vars ? *parsed->env_vars : std::map<std::string, std::string>{};
  }

  pq::testing::TempDir temp_{"pq-env"};
  fs::path root_ = temp_.path();
  fs::path dir_;
};

TEST_F(EnvSettings, SetStoresTheValueInTheProcessAndTheFile) {
  ASSERT_TRUE(pq::shell::set_env("PQT_USE_DOH", "true"));
  EXPECT_EQ(process_variable("PQT_USE_DOH"), "true");
  EXPECT_EQ(saved_vars(), (std::map<std::string, std::string>{{"PQT_USE_DOH", "true"}}));

  // A set variable is answered from the process alone: a broken file does not matter.
  write_file(file(), "{broken");
  auto value = pq::shell::get_env("PQT_USE_DOH");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value.value(), "true");
  EXPECT_EQ(read_file(file()), "{broken");
}

TEST_F(EnvSettings, EmptyValueRemovesTheEntryButStaysInForceAsEmpty) {
  ASSERT_TRUE(pq::shell::set_env("PQT_DOH_ADDR", "https://doh.example/dns-query"));
  ASSERT_TRUE(pq::shell::set_env("PQT_USE_DOH", "true"));
  ASSERT_TRUE(pq::shell::set_env("PQT_DOH_ADDR", ""));

  EXPECT_EQ(process_variable("PQT_DOH_ADDR"), "");
  EXPECT_EQ(saved_vars(), (std::map<std::string, std::string>{{"PQT_USE_DOH", "true"}}));
  auto value = pq::shell::get_env("PQT_DOH_ADDR");
  ASSERT_TRUE(value) << value.error();
  ASSERT_TRUE(value->has_value()) << "an empty variable answers the empty text, not null";
  EXPECT_EQ(*value.value(), "");

  // Clearing a name that was never saved is no error either.
  EXPECT_TRUE(pq::shell::set_env("PQT_UNSET", ""));
  ::unsetenv("PQT_UNSET");
}

TEST_F(EnvSettings, GetFallsBackToTheSavedMapAndRewritesTheFile) {
  write_file(file(), R"({"env_vars": {"PQT_SAVED": "from file"}, "config_version": 2})");
  auto saved = pq::shell::get_env("PQT_SAVED");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value(), "from file");

  fs::remove(file());
  auto missing = pq::shell::get_env("PQT_UNSET");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing.value(), std::nullopt);
  EXPECT_TRUE(fs::exists(file())) << "the load behind the answer writes the file";
}

TEST_F(EnvSettings, InheritedVariableIsAnsweredWithoutBeingSaved) {
  ::setenv("PQT_INHERITED", "true", 1);
  auto value = pq::shell::get_env("PQT_INHERITED");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value.value(), "true");
  // Loading the config would have created the file, so its absence shows that the process answer
  // came first.
  EXPECT_FALSE(fs::exists(file()));
  ::unsetenv("PQT_INHERITED");
}

TEST_F(EnvSettings, BrokenFileFailsUnsetReadsAndSavesButTheProcessValueHolds) {
  // Valid JSON, but the version is a string instead of a number, and that is enough to fail the
  // whole load.
  write_file(file(), R"({"config_version": "2"})");
  auto unset = pq::shell::get_env("PQT_UNSET");
  ASSERT_FALSE(unset);
  EXPECT_TRUE(unset.error().starts_with("解析配置文件失败: ")) << unset.error();

  auto set = pq::shell::set_env("PQT_A", "1");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("解析配置文件失败: ")) << set.error();
  // The value is in force for this run even though the save failed. The file keeps its text, so a
  // later load fails the same way.
  EXPECT_EQ(process_variable("PQT_A"), "1");
  EXPECT_EQ(read_file(file()), R"({"config_version": "2"})");
}

// With PQT_A set to B=before, the environment holds the entry PQT_A=B=before. A plain lookup of
// PQT_A=B would match up to the second equals sign and return "before", so the last check expects
// no value.
TEST_F(EnvSettings, NamesAndValuesBeyondTheEnvironmentAreRefusedAndChangeNothing) {
  ::setenv("PQT_A", "B=before", 1);
  const std::string before = R"({"env_vars": {"PQT_SAVED": "x"}})";
  write_file(file(), before);
  struct Case {
    std::string name;
    std::string value;
  };
  // The explicit lengths keep the zero byte inside the string. Without the 7, the third name would
  // end at the zero byte and become the valid PQT_A.
  for (const Case& c : {Case{"PQT_A=B", "after"}, Case{"", "x"}, Case{std::string("PQT_A\0B", 7), "x"},
                        Case{"PQT_A", std::string("a\0b", 3)}}) {
    auto refused = pq::shell::set_env(c.name, c.value);
    EXPECT_FALSE(refused) << "name " << c.name;
    EXPECT_FALSE(refused.error().empty());
    EXPECT_EQ(process_variable("PQT_A"), "B=before");
    EXPECT_EQ(read_file(file()), before);
  }
  // Nor does a name holding "=" read part of another variable's value.
  auto read = pq::shell::get_env("PQT_A=B");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), std::nullopt);
  ::unsetenv("PQT_A");
}

TEST_F(EnvSettings, NamesValuesAndCountsBeyondTheLimitsAreRefusedAndChangeNothing) {
  const std::string before = R"({"env_vars": {"PQT_SAVED": "x"}})";
  write_file(file(), before);
  struct Case {
    std::string name;
    std::string value;
    std::string error;
  };
  // One byte over each limit, 257 for a name and 4097 for a value, then a 10 MiB name whose error
  // must stay as short as the first, without echoing the name.
  const Case cases[] = {
      {std::string(pq::shell::kMaxSettingNameBytes + 1, 'N'), "x", "环境变量名称过长: 超过 256 字节"},
      {"PQT_A", std::string(pq::shell::kMaxSettingValueBytes + 1, 'v'), "环境变量的值过长: 超过 4096 字节"},
      {std::string(10 << 20, 'N'), "x", "环境变量名称过长: 超过 256 字节"},
  };
  for (const auto& c : cases) {
    auto refused = pq::shell::set_env(c.name, c.value);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(process_variable(c.name), std::nullopt);
    EXPECT_EQ(read_file(file()), before);
  }
  // Exactly at the limits is fine.
  const std::string longest(pq::shell::kMaxSettingNameBytes, 'L');
  ASSERT_TRUE(pq::shell::set_env(longest, std::string(pq::shell::kMaxSettingValueBytes, 'v')));
  EXPECT_EQ(saved_vars().at(longest).size(), pq::shell::kMaxSettingValueBytes);
  ::unsetenv(longest.c_str());
}

TEST_F(EnvSettings, TheNumberOfSettingsIsBoundedAndAKnownOneCanAlwaysChange) {
  std::vector<std::string> names;
  // Adds new names until one is refused. The size check after each success ends the loop with a
  // failure if the limit never bites, rather than letting it run on.
  for (;;) {
    std::string name = "PQT_COUNT_" + std::to_string(names.size());
    auto set = pq::shell::set_env(name, "1");
    if (!set) {
      EXPECT_EQ(set.error(), "环境变量过多: 最多设置 64 项");
      EXPECT_EQ(process_variable(name), std::nullopt);
      EXPECT_EQ(saved_vars().count(name), 0u);
      break;
    }
    names.push_back(name);
    ASSERT_LE(names.size(), pq::shell::kMaxSettings) << "never refused";
  }
  EXPECT_LE(names.size(), pq::shell::kMaxSettings);
  // A name already set may still change, and be cleared.
  ASSERT_TRUE(pq::shell::set_env(names.back(), "2"));
  EXPECT_EQ(process_variable(names.back()), "2");
  ASSERT_TRUE(pq::shell::set_env(names.back(), ""));
  for (const auto& name : names) ::unsetenv(name.c_str());
}

TEST_F(EnvSettings, StartExportSkipsWhatTheEnvironmentCannotCarryWithALine) {
  pq::shell::Config config;
  config.env_vars.emplace();
  auto& vars = *config.env_vars;
  vars["PQT_USE_DOH"] = "true";
  vars["PQT_DOH_ADDR"] = "";
  // 128 KiB is 131072 bytes, far over the 4096 a value may have.
  vars["PQT_BIG"] = std::string(128 * 1024, 'v');
  vars[std::string(1 << 20, 'N')] = "x";
  vars["PQT_A=B"] = "x";
  vars["PQT_\n\x01="] = "x";
  ::testing::internal::CaptureStdout();
  pq::shell::export_saved_settings(config);
  std::string out = ::testing::internal::GetCapturedStdout();
  // PQT_USE_DOH sorts last in the map, so its export shows that the refused entries before it did
  // not end the loop.
  EXPECT_EQ(process_variable("PQT_USE_DOH"), "true");
  // A saved empty value is not exported, so the name stays unset instead of becoming empty.
  EXPECT_EQ(process_variable("PQT_DOH_ADDR"), std::nullopt);
  EXPECT_EQ(process_variable("PQT_BIG"), std::nullopt);
  EXPECT_NE(out.find("跳过无法导出的环境变量 \"PQT_BIG\": 环境变量的值过长: 超过 4096 字节\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("跳过无法导出的环境变量 \"PQT_A=B\": 环境变量名称无效"), std::string::npos) << out;
  EXPECT_NE(out.find("跳过无法导出的环境变量 \"PQT_\\n\\u{1}=\": 环境变量名称无效"), std::string::npos) << out;
  // A long name is shown cut short.
  EXPECT_NE(out.find("跳过无法导出的环境变量 \"" + std::string(64, 'N') + "…\": 环境变量名称过长"), std::string::npos);
  EXPECT_LT(out.size(), 2000u);
  ::unsetenv("PQT_USE_DOH");
}

constexpr const char* kReservedRefusal = "不允许设置该环境变量: 它决定程序的加载方式或启动器的目录与服务地址";

TEST_F(EnvSettings, NamesThatChooseCodeFoldersOrHostsAreRefusedAndOthersWork) {
  const std::string before = R"({"env_vars": {"PQT_SAVED": "x"}})";
  write_file(file(), before);
  const char* refused[] = {"LD_PRELOAD",      "LD_LIBRARY_PATH",    "LD_AUDIT",        "LD_",  "XDG_DATA_HOME",
                           "XDG_CONFIG_HOME", "XDG_CACHE_HOME",     "XDG_RUNTIME_DIR", "HOME", "PATH",
                           "APPIMAGE",        "PELIMOR_DEPLOYMENT", "PQ_AUTOMATION"};
  for (const char* name : refused) {
    const auto was = process_variable(name);
    auto set = pq::shell::set_env(name, "/tmp/elsewhere");
    ASSERT_FALSE(set) << name;
    EXPECT_EQ(set.error(), kReservedRefusal) << name;
    EXPECT_EQ(process_variable(name), was) << name;
    EXPECT_EQ(read_file(file()), before) << name;
  }
  // Names are case-sensitive, and only the whole name or its prefix counts.
  const char* accepted[] = {"USE_DOH",    "DOH_ADDR",      "FRPC_FORCE_TLS", "FRPC_DEBUG", "BYPASS_PROXY",
                            "ld_preload", "MY_LD_PRELOAD", "HOMEPAGE",       "XDG",        "PQT_A"};
  for (const char* name : accepted) {
    // An accepted name may come from the real environment, so its earlier value is put back after
    // the check.
    const auto was = process_variable(name);
    auto set = pq::shell::set_env(name, "true");
    EXPECT_TRUE(set) << name << ": " << set.error();
    EXPECT_EQ(process_variable(name), "true") << name;
    EXPECT_EQ(saved_vars().count(name), 1u) << name;
    if (was) {
      ::setenv(name, was->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

TEST_F(EnvSettings, StartExportSkipsSavedReservedNamesWithALine) {
  // Taken before the export, because these names may hold real values that must survive it.
  const auto home = process_variable("HOME");
  const auto preload = process_variable("LD_PRELOAD");
  const auto data_home = process_variable("XDG_DATA_HOME");
  const auto deployment = process_variable("PELIMOR_DEPLOYMENT");
  pq::shell::Config config;
  config.env_vars.emplace();
  auto& vars = *config.env_vars;
  vars["LD_PRELOAD"] = "/tmp/pq-env-test-preload.so";
  vars["XDG_DATA_HOME"] = "/tmp/pq-env-test-data";
  vars["HOME"] = "/tmp/pq-env-test-home";
  vars["PELIMOR_DEPLOYMENT"] = "/tmp/pq-env-test-hosts.json";
  vars["PQT_USE_DOH"] = "true";
  ::testing::internal::CaptureStdout();
  pq::shell::export_saved_settings(config);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(process_variable("PQT_USE_DOH"), "true");
  EXPECT_EQ(process_variable("HOME"), home);
  EXPECT_EQ(process_variable("LD_PRELOAD"), preload);
  EXPECT_EQ(process_variable("XDG_DATA_HOME"), data_home);
  EXPECT_EQ(process_variable("PELIMOR_DEPLOYMENT"), deployment);
  for (const char* name : {"LD_PRELOAD", "XDG_DATA_HOME", "HOME", "PELIMOR_DEPLOYMENT"}) {
    EXPECT_NE(out.find(std::string("跳过无法导出的环境变量 \"") + name + "\": " + kReservedRefusal + "\n"),
              std::string::npos)
        << out;
  }
  ::unsetenv("PQT_USE_DOH");
}

TEST_F(EnvSettings, UnwritableFileFailsTheSaveButTheProcessValueHolds) {
  const std::string before = R"({"env_vars": {}, "config_version": 2})";
  write_file(file(), before);
  // The immutable flag stops writes even by root, who would pass ordinary permission bits. It
  // needs privileges and a file system that supports it, so the test skips where it cannot be set.
  if (std::system(("chattr +i '" + file().string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available here";
  }
  auto set = pq::shell::set_env("PQT_A", "1");
  // Cleared before the assertions, since a failing ASSERT returns at once and the temporary folder
  // could not be deleted with an immutable file in it.
  std::system(("chattr -i '" + file().string() + "'").c_str());
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("保存配置文件失败: ")) << set.error();
  EXPECT_EQ(process_variable("PQT_A"), "1");
  EXPECT_EQ(read_file(file()), before);
  ::unsetenv("PQT_A");
}

}  // namespace
