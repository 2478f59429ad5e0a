// Any bytes as config.json in a scratch data directory, loaded as every command loads it.
//
// Never a crash or a hang. A refusal is "读取配置文件失败: " or "解析配置文件失败: " with
// the cause, and leaves the file as it was. A load that succeeds answers the record the
// file says, migrated and normalised, and rewrites the file in the exact format; loading
// that again answers the same record and leaves the same bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "scratch.h"
#include "shell/config.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pq::shell::Config;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "config fuzz fault: %s\n", what.c_str());
  std::abort();
}

fs::path& file() {
  static fs::path path;
  return path;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> text_of(const json& file, const char* key) {
  auto it = file.find(key);
  if (it == file.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// What a load must answer for a file it took, read by the JSON reader alone.
Config expected(const json& file) {
  Config want;
  want.env_vars.emplace();
  if (auto it = file.find("env_vars"); it != file.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) (*want.env_vars)[name] = value.get<std::string>();
  }
  auto version = file.find("config_version");
  bool old_layout = version == file.end() || version->is_null() || *version == 0;
  want.frpc_version = text_of(file, "frpc_version");
  want.frpc_filename = text_of(file, "frpc_filename");
  if (old_layout && !want.frpc_version) want.frpc_version = "";
  if (old_layout && !want.frpc_filename) want.frpc_filename = "";
  want.config_version = 2;
  want.qel_version = pq::shell::kQelVersion;
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path dir = pq::fuzz::scratch_folder("config");
  pq::shell::set_app_dir(dir);
  file() = dir / "config.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;

  auto loaded = pq::shell::load_config();
  if (!loaded) {
    const std::string& why = loaded.error();
    if (!why.starts_with("读取配置文件失败: ") && !why.starts_with("解析配置文件失败: ")) {
      fault("a refusal worded otherwise: " + why);
    }
    if (read_all(file()) != bytes) fault("a refused file was changed");
    return 0;
  }

  const json given = json::parse(bytes, nullptr, false);
  if (!given.is_object()) fault("took a file that is not a JSON object");
  if (loaded.value() != expected(given)) fault("answered another record than the file says");
  const std::string written = read_all(file());
  if (written != pq::shell::serialize_config(loaded.value())) fault("rewrote the file in another format");

  auto again = pq::shell::load_config();
  if (!again || again.value() != loaded.value()) fault("a second load answered another record");
  if (read_all(file()) != written) fault("a second load wrote other bytes");
  return 0;
}
