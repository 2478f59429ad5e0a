// The data directory and the settings file config.json in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/version.h"

namespace pq::shell {

inline constexpr const char* kAppIdentifier = "com.pm-qel.app";

struct Config {
  std::optional<std::map<std::string, std::string>> env_vars;
  std::optional<uint32_t> config_version;
  std::optional<std::string> frpc_version;
  std::optional<std::string> frpc_filename;
  std::optional<std::string> qel_version;
  bool operator==(const Config&) const = default;
};

// $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the identifier.
Result<std::filesystem::path> user_data_directory();

// Creates the data directory with its frpc and config folders and remembers it.
Result<std::filesystem::path> init_app_directory();
// The remembered data directory; aborts with "应用程序目录未初始化" before init.
std::filesystem::path get_app_dir();
// For tests: point APP_DIR somewhere without creating anything.
void set_app_dir(std::filesystem::path dir);

// Exact file format of config.json (pretty-printed, fixed key order, no trailing newline).
std::string serialize_config(const Config& config);
// Parse errors carry the reader's description with line and column.
Result<Config> parse_config(const std::string& text);

Result<Config> load_config();
Result<void> save_config(const Config& config);
// One short locked load, change and save, so overlapping changes are not lost.
Result<Config> update_config(const std::function<void(Config&)>& change);

}  // namespace pq::shell
