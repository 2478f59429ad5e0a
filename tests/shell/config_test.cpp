/*
 * Tests the settings file from first load to crash: defaults, migration of older versions, parse
 * errors, and saves that fail, overlap or are killed halfway. Loading is more than reading, as it
 * brings the record to the current form, writes it back and clears away temporaries of dead
 * writers. An error starts with a prefix naming the step that failed, and a failed save must leave
 * the old content. The folder is process-wide state: ConfigFile points it at a new temporary
 * folder for each test, while DataDirectory lets the program choose it from the environment.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "support/files.h"

namespace fs = std::filesystem;
using pq::shell::Config;
using pq::testing::read_file;
using pq::testing::write_file;

namespace {

// Root ignores file modes, so "cannot be written" is made with the immutable attribute.
bool make_immutable(const fs::path& path, bool on) {
  // The exit status is the only answer used: without the needed right or file system support
  // chattr fails and the result is false.
  std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Gives each test an empty settings folder of its own. config.json does not exist at the start; a
// test writes it if it needs one.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_ / "com.pm-qel.app";
    fs::create_directories(dir_);
    pq::shell::set_app_dir(dir_);
  }
  void TearDown() override {
    // An immutable file or folder cannot be deleted, so the attribute must go before temp_ removes
    // the tree.
    for (auto& path : immutable_) make_immutable(path, false);
  }
  fs::path file() const { return dir_ / "config.json"; }
  void lock_file(const fs::path& path) {
    if (!make_immutable(path, true)) GTEST_SKIP() << "chattr +i is not available here";
    immutable_.push_back(path);
  }

  // Declared before root_, which is initialised from it; members are set up in the order of
  // declaration.
  pq::testing::TempDir temp_{"pq-config"};
  fs::path root_ = temp_.path();
  fs::path dir_;
  std::vector<fs::path> immutable_;
};

// The exact text of the first file: two spaces of indentation, a fixed order of keys and no line
// feed at the end.
constexpr const char* kFirstFile =
    "{\n"
    "  \"env_vars\": null,\n"
    "  \"config_version\": 2,\n"
    "  \"frpc_version\": null,\n"
    "  \"frpc_filename\": null,\n"
    "  \"qel_version\": \"0.8.1\"\n"
    "}";

// With no file, the load writes the defaults and returns them with env_vars null. The second load
// finds that file, turns the null into an empty map and writes it back. Code that uses env_vars
// must therefore expect it to be absent after the very first load.
TEST_F(ConfigFile, FirstLoadWritesTheDefaultRecordAndTheSecondAnEmptyMap) {
  auto first = pq::shell::load_config();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value(), (Config{std::nullopt, 2u, std::nullopt, std::nullopt, "0.8.1"}));
  EXPECT_EQ(read_file(file()), kFirstFile);

  auto second = pq::shell::load_config();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->env_vars, (std::map<std::string, std::string>{}));
  EXPECT_EQ(second->frpc_version, std::nullopt);
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"env_vars\": {},\n"
            "  \"config_version\": 2,\n"
            "  \"frpc_version\": null,\n"
            "  \"frpc_filename\": null,\n"
            "  \"qel_version\": \"0.8.1\"\n"
            "}");
}

TEST(ConfigFormat, NestedMapIsIndentedAndNonAsciiIsWrittenAsItIs) {
  Config config{std::map<std::string, std::string>{{"DOH_ADDR", "https://解析.example/dns-query"}, {"USE_DOH", "true"}},
                2u, "0.51.3", "frpc_linux_amd64", "0.8.1"};
  EXPECT_EQ(pq::shell::serialize_config(config),
            "{\n"
            "  \"env_vars\": {\n"
            "    \"DOH_ADDR\": \"https://解析.example/dns-query\",\n"
            "    \"USE_DOH\": \"true\"\n"
            "  },\n"
            "  \"config_version\": 2,\n"
            "  \"frpc_version\": \"0.51.3\",\n"
            "  \"frpc_filename\": \"frpc_linux_amd64\",\n"
            "  \"qel_version\": \"0.8.1\"\n"
            "}");
  // Parsing alone restores the record exactly; it is load_config that changes it to the current
  // form.
  auto back = pq::shell::parse_config(pq::shell::serialize_config(config));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), config);
}

struct LoadCase {
  // Becomes part of the test's name, for which GoogleTest takes only letters, digits and
  // underscores, each name once.
  const char* name;
  const char* file;
  Config loaded;
};

// GoogleTest finds this by the argument's type and prints the name in place of the raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class Migration : public ConfigFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Migration, LoadsNormalisesAndRewrites) {
  write_file(file(), GetParam().file);
  auto loaded = pq::shell::load_config();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded.value(), GetParam().loaded);
  // What is on disk must equal the record returned, so that memory and file do not differ after a
  // load.
  EXPECT_EQ(read_file(file()), pq::shell::serialize_config(GetParam().loaded));
}

using Vars = std::map<std::string, std::string>;

// Each result has version 2, an env_vars map and the current qel_version, whatever the file said.
// If config_version is 0, null or missing, absent frpc fields become empty texts; from version 1
// on they stay null. A frpc_version that is present is kept in either case. Even the largest
// 32-bit version, 4294967295, is set to 2, and unknown keys are lost in the rewrite.
INSTANTIATE_TEST_SUITE_P(
    Cases, Migration,
    ::testing::Values(
        LoadCase{"version0", R"({"config_version": 0})", Config{Vars{}, 2u, "", "", "0.8.1"}},
        LoadCase{"version1_old_launcher", R"({"config_version": 1, "qel_version": "0.7.2"})",
                 Config{Vars{}, 2u, std::nullopt, std::nullopt, "0.8.1"}},
        LoadCase{"null_version_keeps_client_version", R"({"config_version": null, "frpc_version": "0.51.3"})",
                 Config{Vars{}, 2u, "0.51.3", "", "0.8.1"}},
        LoadCase{"empty_object", "{}", Config{Vars{}, 2u, "", "", "0.8.1"}},
        LoadCase{
            "all_null",
            R"({"env_vars": null, "config_version": null, "frpc_version": null, "frpc_filename": null, "qel_version": null})",
            Config{Vars{}, 2u, "", "", "0.8.1"}},
        LoadCase{"unknown_key_dropped", R"({"config_version": 2, "theme": {"dark": true}, "frpc_version": "0.5"})",
                 Config{Vars{}, 2u, "0.5", std::nullopt, "0.8.1"}},
        LoadCase{"any_key_order_and_unicode",
                 "{\"qel_version\": \"0.1\", \"frpc_filename\": \"frpc_linux_amd64\", \"env_vars\": {\"名\": \"值\"},\n"
                 " \"config_version\": 2, \"frpc_version\": \"0.61.0\"}",
                 Config{Vars{{"名", "值"}}, 2u, "0.61.0", "frpc_linux_amd64", "0.8.1"}},
        LoadCase{"largest_version", R"({"config_version": 4294967295})",
                 Config{Vars{}, 2u, std::nullopt, std::nullopt, "0.8.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
  const char* name;
  const char* file;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Takes the folder from ConfigFile and the broken text from the table below.
class ParseErrors : public ConfigFile, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(ParseErrors, FailWithTheReadersTextAndLeaveTheFileAlone) {
  write_file(file(), GetParam().file);
  auto loaded = pq::shell::load_config();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("解析配置文件失败: ")) << loaded.error();
  // The message must give a position, so that a user can find the fault in a file edited by hand.
  EXPECT_NE(loaded.error().find("line "), std::string::npos) << loaded.error();
  EXPECT_NE(loaded.error().find("column "), std::string::npos) << loaded.error();
  // Compared as text: a file that cannot be parsed must not be replaced by defaults, which would
  // lose the user's settings.
  EXPECT_EQ(read_file(file()), GetParam().file);
}

// The version must be a whole number that fits in 32 bits, so 4294967296 is one too many. env_vars
// may be null as a whole, but each value in it must be text. A repeated key is an error, not a
// case of the last one winning. The file must hold exactly one object, with nothing but white
// space around it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseErrors,
    ::testing::Values(BrokenCase{"negative_version", R"({"config_version": -1})"},
                      BrokenCase{"fractional_version", R"({"config_version": 1.5})"},
                      BrokenCase{"too_large_version", R"({"config_version": 4294967296})"},
                      BrokenCase{"quoted_version", R"({"config_version": "2"})"},
                      BrokenCase{"boolean_in_env_vars", R"({"env_vars": {"USE_DOH": true}})"},
                      BrokenCase{"null_in_env_vars", R"({"env_vars": {"USE_DOH": null}})"},
                      BrokenCase{"object_in_env_vars", R"({"env_vars": {"USE_DOH": {}}})"},
                      BrokenCase{"env_vars_as_list", R"({"env_vars": ["USE_DOH"]})"},
                      BrokenCase{"number_for_text", R"({"frpc_version": 51})"},
                      BrokenCase{"duplicate_key", R"({"qel_version": "a", "config_version": 2, "qel_version": "b"})"},
                      BrokenCase{"duplicate_env_name", R"({"env_vars": {"A": "1", "A": "2"}})"},
                      BrokenCase{"empty_file", ""}, BrokenCase{"blank_file", " \n"},
                      BrokenCase{"text_in_place_of_object", R"("settings")"},
                      BrokenCase{"number_in_place_of_object", "2"}, BrokenCase{"null_in_place_of_object", "null"},
                      BrokenCase{"list_in_place_of_object", "[]"}, BrokenCase{"two_objects", "{}\n{}"},
                      BrokenCase{"text_after_object", R"({"config_version": 2} trailing)"},
                      BrokenCase{"unclosed", R"({"config_version": 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigParse, ErrorsNameTheLineOfTheFault) {
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {Case{"{\n  \"env_vars\": {},\n  \"config_version\": -1\n}", "line 3"},
                        Case{"{\n  \"qel_version\": \"a\",\n\n  \"qel_version\": \"b\"\n}", "line 4"},
                        Case{"{\n  \"env_vars\": {\"A\": true}\n}", "line 2"}, Case{"{\n}\n\n{}", "line 4"}}) {
    auto parsed = pq::shell::parse_config(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().find(c.expected), std::string::npos) << parsed.error();
  }
  // Both values are the same, yet the key is refused, and the message names it.
  auto duplicate = pq::shell::parse_config(R"({"frpc_version": "a", "frpc_version": "a"})");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().find("frpc_version"), std::string::npos) << duplicate.error();
  auto negative = pq::shell::parse_config(R"({"config_version": -1})");
  ASSERT_FALSE(negative);
  EXPECT_NE(negative.error().find("-1"), std::string::npos) << negative.error();
}

TEST_F(ConfigFile, UnreadableFilesFailWithTheReadPrefix) {
  // The bytes ff and fe never occur in UTF-8. This counts as a failure to read, not to parse, so
  // the prefix differs from that of broken JSON.
  write_file(file(), "{\"frpc_version\": \"\xff\xfe\"}");
  auto invalid_utf8 = pq::shell::load_config();
  ASSERT_FALSE(invalid_utf8);
  EXPECT_TRUE(invalid_utf8.error().starts_with("读取配置文件失败: ")) << invalid_utf8.error();

  fs::remove(file());
  // A folder under the name of the file exists but cannot be read as one; it must not be taken for
  // a missing file and lead to defaults.
  fs::create_directory(file());
  auto directory = pq::shell::load_config();
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().starts_with("读取配置文件失败: ")) << directory.error();
}

TEST_F(ConfigFile, SettingsFileThatCannotBeWrittenKeepsItsContent) {
  // Version 1 forces a rewrite on load, so even loading has to report a failed save here.
  const std::string before = "{\"config_version\": 1, \"frpc_version\": \"0.51.3\"}";
  write_file(file(), before);
  lock_file(file());

  auto loaded = pq::shell::load_config();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("保存配置文件失败: ")) << loaded.error();
  auto saved = pq::shell::save_config(Config{Vars{{"USE_DOH", "true"}}, 2u, "x", "y", "0.8.1"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("保存配置文件失败: ")) << saved.error();
  // The change is made to the record in memory only; as it cannot be saved, the caller must get
  // the error.
  auto updated = pq::shell::update_config([](Config& c) { c.frpc_version = "changed"; });
  ASSERT_FALSE(updated);
  EXPECT_TRUE(updated.error().starts_with("保存配置文件失败: ")) << updated.error();

  EXPECT_EQ(read_file(file()), before);
  // A failed save may leave no temporary behind, so config.json has to be the only entry.
  for (auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(entry.path().filename(), "config.json");
}

TEST_F(ConfigFile, WritableFileInAFolderThatTakesNoNewFilesIsStillRewritten) {
  write_file(file(), R"({"config_version": 1})");
  // An immutable folder takes no new names, so no temporary can be made beside the file. The file
  // itself can still be written, and the save has to fall back on that.
  lock_file(dir_);
  auto loaded = pq::shell::load_config();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(read_file(file()), pq::shell::serialize_config(loaded.value()));
  EXPECT_EQ(loaded->frpc_version, std::nullopt);
}

TEST_F(ConfigFile, SaveOverADirectoryFailsAndLeavesNoTemporaryFile) {
  // A folder that is not empty cannot be replaced by a rename, so this save fails at its last step
  // at the latest.
  fs::create_directory(file());
  write_file(file() / "keep", "x");
  auto saved = pq::shell::save_config(Config{Vars{}, 2u, std::nullopt, std::nullopt, "0.8.1"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("保存配置文件失败: ")) << saved.error();
  EXPECT_EQ(read_file(file() / "keep"), "x");
  for (auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(entry.path().filename(), "config.json");
}

TEST_F(ConfigFile, TextThatIsNotUtf8CannotBeSavedAndTheOldFileStays) {
  const std::string before = R"({"config_version": 2, "frpc_version": "0.51.3"})";
  write_file(file(), before);
  // A client version read from a program's output may hold any bytes.
  auto saved = pq::shell::save_config(Config{Vars{}, 2u, "0.6\xff", std::nullopt, "0.8.1"});
  ASSERT_FALSE(saved);
  // The text is refused while the JSON is made, hence another prefix than for a failed write, and
  // the old file is untouched.
  EXPECT_TRUE(saved.error().starts_with("序列化配置失败: ")) << saved.error();
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(ConfigFile, RemovedDataDirectoryIsRecreatedByTheNextLoad) {
  // Removes the folder that SetUp made; the load must create it again, not only the file in it.
  fs::remove_all(dir_);
  auto loaded = pq::shell::load_config();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(read_file(file()), kFirstFile);
}

TEST_F(ConfigFile, DataDirectoryUnderAFileFailsWithTheDirectoryPrefix) {
  // Nothing can be created below a plain file, not even by root, whom file modes would not stop.
  write_file(root_ / "plain", "");
  pq::shell::set_app_dir(root_ / "plain" / "com.pm-qel.app");
  auto loaded = pq::shell::load_config();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("创建配置目录失败: ")) << loaded.error();
}

// Users may keep the real file elsewhere and link to it. A rename over the link would replace the
// link and leave the real file old, so the save must go to the link's target and keep its mode.
TEST_F(ConfigFile, RewriteKeepsTheFilesModeAndFollowsALink) {
  fs::create_directories(root_ / "dotfiles");
  const fs::path real = root_ / "dotfiles" / "pq.json";
  write_file(real, R"({"config_version": 2, "frpc_version": "0.5"})");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, file());

  auto updated = pq::shell::update_config([](Config& c) { c.frpc_filename = "frpc_linux_amd64"; });
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(fs::is_symlink(file()));
  struct stat st;
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // st_mode holds the file type as well; the mask leaves only the permission bits and the three
  // special ones.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto reread = pq::shell::parse_config(read_file(real));
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(reread->frpc_filename, "frpc_linux_amd64");
  // The update changes one field; the others must come from the file, not from defaults.
  EXPECT_EQ(reread->frpc_version, "0.5");
}

// Eight threads add 15 names each, such as "V3_7", 120 in all. Loading, changing and saving must
// be one step: if two threads started from the same content, the later save would drop the name
// added by the other.
TEST_F(ConfigFile, OverlappingUpdatesLoseNoChange) {
  constexpr int kThreads = 8;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        auto done = pq::shell::update_config([&](Config& c) {
          if (!c.env_vars) c.env_vars.emplace();  // absent on the very first load
          (*c.env_vars)["V" + std::to_string(t) + "_" + std::to_string(i)] = "x";
        });
        ASSERT_TRUE(done) << done.error();
        // A plain load may write the file too, so it must not put an older state over an update
        // made meanwhile.
        auto plain = pq::shell::load_config();
        ASSERT_TRUE(plain) << plain.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto final = pq::shell::load_config();
  ASSERT_TRUE(final) << final.error();
  EXPECT_EQ(final->env_vars->size(), static_cast<size_t>(kThreads * kEach));
}

// A child process saves a setting of the given size over and over until it is killed.
void kill_a_writer_while_it_saves(size_t value_bytes, useconds_t after) {
  // The child never leaves its loop and so never runs test code of its own. SIGKILL gives it no
  // chance to clean up, and the wait makes sure that it is gone before the caller looks at the
  // files.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Config config{Vars{{"K", std::string(value_bytes, 'v')}}, 2u, "new", "", "0.8.1"};
    for (;;) (void)pq::shell::save_config(config);
  }
  ::usleep(after);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(ConfigFile, CrashDuringSaveLeavesTheOldOrTheNewFile) {
  write_file(file(), R"({"config_version": 2, "frpc_version": "old"})");
  // A child that is killed while it saves over and over must never leave a torn file.
  for (int round = 0; round < 5; ++round) {
    // The kill comes after 20, 27, 34, 41 and 48 ms, so that it meets different moments of a save.
    kill_a_writer_while_it_saves(64 * 1024, 20000 + round * 7000);
    // Half a file would not parse; a complete old or new one does.
    auto parsed = pq::shell::parse_config(read_file(file()));
    ASSERT_TRUE(parsed) << parsed.error();
  }
}

// Runs one settings operation on a thread; a read that blocks on the FIFO is ended by a
// writer that comes and goes at once, so a blocked call fails the test, not the run.
template <typename Call>
auto without_blocking(Call call, const fs::path& fifo) {
  // The call needs a thread of its own, since a read or open that blocks on a FIFO cannot be given
  // a time limit from outside.
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    // Records the failure without returning, so the blocked call can still be released. Opening
    // the other end and closing it gives a waiting reader an end of file, and get() then returns.
    ADD_FAILURE() << "the call blocked on the FIFO";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    return running.get();
  }
  return running.get();
}

TEST_F(ConfigFile, ASpecialFileInPlaceOfTheSettingsIsAnErrorNeverABlock) {
  // Opening a FIFO for reading normally waits for a writer, and there is none here.
  ASSERT_EQ(::mkfifo(file().c_str(), 0666), 0);
  auto loaded = without_blocking([] { return pq::shell::load_config(); }, file());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("读取配置文件失败: ")) << loaded.error();

  // A reader waiting on the other end does not make the FIFO a settings file either.
  int reader = ::open(file().c_str(), O_RDONLY | O_NONBLOCK);
  // With a reader present, even a non-blocking open for writing succeeds, so a save cannot rely on
  // that open failing and has to look at the file's type.
  ASSERT_GE(reader, 0);
  auto saved = without_blocking([] { return pq::shell::save_config(Config{Vars{}, 2u, "x", "", "0.8.1"}); }, file());
  ::close(reader);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("保存配置文件失败: ")) << saved.error();
  struct stat st;
  // lstat looks at the entry itself without following a link.
  ASSERT_EQ(::lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is not replaced";

  // A link to a device is no settings file: reading it would never end.
  fs::remove(file());
  // Here the link is followed to a device that gives zeros without end, so a read up to the end of
  // file would never return.
  fs::create_symlink("/dev/zero", file());
  auto device = pq::shell::load_config();
  ASSERT_FALSE(device);
  EXPECT_TRUE(device.error().starts_with("读取配置文件失败: ")) << device.error();
  for (auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(entry.path().filename(), "config.json");
}

TEST_F(ConfigFile, TemporaryFilesLeftByKilledWritersGoAtTheNextLoad) {
  write_file(file(), R"({"config_version": 2})");
  // 40 kills after 3 to 22.5 ms, during saves of 256 KiB, make it likely that some temporaries
  // stay behind. The check below does not depend on how many there are.
  for (int round = 0; round < 40; ++round) kill_a_writer_while_it_saves(256 * 1024, 3000 + round * 500);
  // Besides: one of this process (a failed clean-up) and ones that are not the writer's.
  write_file(dir_ / (".config.json." + std::to_string(::getpid()) + ".7.tmp"), "x");
  // Temporaries are named with the process id of the writer and a number. The first belongs to pid
  // 1, which is running; the second has no process id, and the third is not named after the
  // settings file.
  const std::vector<std::string> kept = {".config.json.1.3.tmp", ".config.json.x.tmp", "other.tmp"};
  for (const auto& name : kept) write_file(dir_ / name, "x");

  auto loaded = pq::shell::load_config();
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<std::string> left;
  for (auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  // A folder is listed in no particular order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  expected.push_back("config.json");
  std::sort(expected.begin(), expected.end());
  // The file named with this process's own id must be gone, although the process is running.
  EXPECT_EQ(left, expected) << "a writer that is still running (pid 1) keeps its file";
}

// Saves and restores the two variables that decide the data folder, since the tests set them for
// the whole process.
class DataDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* value = ::getenv(name);
      // The text is copied because a later setenv may change what the pointer shows. Unset is kept
      // apart from empty, so that TearDown can restore either.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  pq::testing::TempDir temp_{"pq-home"};
  fs::path root_ = temp_.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DataDirectory, ResolvesFromXdgDataHomeOnlyWhenAbsolute) {
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  // Only the absolute path is used; a relative, empty or unset value gives the folder below HOME.
  for (const Case& c : {Case{(root_ / "xdg").string(), root_ / "xdg" / "com.pm-qel.app"},
                        Case{"relative/data", root_ / "home" / ".local/share" / "com.pm-qel.app"},
                        Case{"", root_ / "home" / ".local/share" / "com.pm-qel.app"},
                        Case{std::nullopt, root_ / "home" / ".local/share" / "com.pm-qel.app"}}) {
    if (c.xdg)
      ::setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    // One call works out the folder, creates it with its two subfolders and stores it for
    // get_app_dir, which the checks below confirm one by one.
    auto dir = pq::shell::init_app_directory();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir.value(), c.expected);
    EXPECT_EQ(pq::shell::get_app_dir(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected / "frpc"));
    EXPECT_TRUE(fs::is_directory(c.expected / "config"));
  }
}

TEST_F(DataDirectory, UncreatableDirectoryFails) {
  // The path is absolute and so accepted, but it is a plain file in which no folder can be made.
  write_file(root_ / "file", "");
  ::setenv("XDG_DATA_HOME", (root_ / "file").c_str(), 1);
  auto dir = pq::shell::init_app_directory();
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().empty());
}

TEST(AppDir, ReadingItBeforeSetupStopsTheProgram) {
  // The statement runs in a child process, which must die with this text on its error output. If
  // the exec failed, the statement would simply end, and that counts as a failure.
  EXPECT_DEATH(
      {
        // A fresh process image is needed: the rest of this binary has set the directory.
        ::execl("/proc/self/exe", "shell_tests", "--gtest_filter=AppDirUnset.*", "--gtest_also_run_disabled_tests",
                nullptr);
      },
      "应用程序目录未初始化");
}

// Disabled because it is meant to end the whole process; the test above runs it alone in a new
// one.
TEST(AppDirUnset, DISABLED_GetAppDir) { (void)pq::shell::get_app_dir(); }

}  // namespace
