/*
 * Answers questions about the build, the distribution and the data directory. Build facts are
 * compile-time constants, while the distribution text is read anew on each call, going from file
 * reader to line parser to fallback. Opening the directory hands an argument list and a copy of
 * the environment to a separate program. Nothing here keeps state between calls.
 */
#include "shell/sysinfo.h"

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_stamp.h"
#include "platform/common/environment.h"
#include "shell/config.h"

namespace pq::shell {
namespace {

#if defined(__linux__)
constexpr const char* kOsName = "linux";
#else
#error "only Linux builds are supported"
#endif

#if defined(__x86_64__)
constexpr const char* kArchName = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArchName = "aarch64";
#elif defined(__i386__)
constexpr const char* kArchName = "x86";
#else
#error "unknown processor architecture"
#endif

// An empty file answers an empty string, not an absent one: inserting an empty buffer sets the
// fail bit on out, and only the input's bad bit is looked at.
std::optional<std::string> read_utf8_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = out.str();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

// The first matching line wins and every quote at either end goes, so PRETTY_NAME="Some Linux 1"
// gives Some Linux 1. An empty value still counts as found.
std::optional<std::string> pretty_name(std::string_view text) {
  constexpr std::string_view key = "PRETTY_NAME=";
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a newline the rest becomes empty, which ends the loop after this last line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(key)) continue;
    std::string_view value = line.substr(key.size());
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// Runs of blanks shrink to one space: "Linux  version 6.1 (x)" gives "Linux version 6.1". Shorter
// text gives the words it has, and blank text an empty string.
std::string first_three_words(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  std::string out;
  for (int words = 0; words < 3; ++words) {
    size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(blanks, start);
    if (!out.empty()) out += ' ';
    out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) break;
    text = text.substr(end);
  }
  return out;
}

}  // namespace

std::string build_info() { return std::string("build.") + PQ_BUILD_STAMP; }

std::string system_info() { return std::string(kOsName) + "-" + kArchName; }

Result<std::string> qel_version() {
  auto config = load_config();
  if (!config) return fail(config.error());
  return config->qel_version.value_or(kQelVersion);
}

std::string describe_distribution(const std::optional<std::string>& os_release,
                                  const std::optional<std::string>& proc_version) {
  if (os_release) {
    if (auto name = pretty_name(*os_release)) return *name;
  }
  if (proc_version) return first_three_words(*proc_version);
  return "Linux (unknown distribution)";
}

std::string detailed_system_info() {
  return describe_distribution(read_utf8_file("/etc/os-release"), read_utf8_file("/proc/version"));
}

std::string app_data_dir_text() {
  const std::string raw = get_app_dir().string();
  // GLib allocates the result; the return copies it into the string before g_autofree releases it.
  g_autofree gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  return valid;
}

Result<void> open_app_data_dir() {
  const std::filesystem::path dir = get_app_dir();
  // stat follows links, so a link to an existing directory counts as present.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("创建目录失败: " + ec.message());
  }

  std::vector<std::string> env = platform::env_snapshot();
  // envp and argv only point into env, program and path, so those must stay alive and unchanged
  // until the spawn call returns.
  std::vector<gchar*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "xdg-open";
  std::string path = dir.string();
  gchar* argv[] = {program.data(), path.data(), nullptr};

  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate
  // child that it reaps itself, so the unwaited file manager never lingers as a zombie.
  g_autoptr(GError) error = nullptr;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_CHILD_INHERITS_STDIN);
  // Success means only that the program was started; its exit status is not seen here.
  if (!g_spawn_async(nullptr, argv, envp.data(), flags, nullptr, nullptr, nullptr, &error)) {
    return fail(std::string("打开目录失败: ") + error->message);
  }
  return {};
}

}  // namespace pq::shell
