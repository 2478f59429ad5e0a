// The per-user folders of an application identifier and the path commands of the page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/common/user_folders.h"

namespace pq::platform {

struct AppDirs {
  std::filesystem::path data;        // $XDG_DATA_HOME/<identifier>
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path local_data;  // the same as data on Linux
  std::filesystem::path cache;       // $XDG_CACHE_HOME/<identifier>
  std::filesystem::path log;         // <data>/logs
};
// Read from the environment at each call, so a changed HOME or XDG folder counts; fails
// without a usable home folder.
Result<AppDirs> app_dirs(const std::string& identifier);

// The desktop's download folder, else ~/Downloads.
Result<std::filesystem::path> user_download_dir();

// "AppData", "AppConfig", "AppLocalData", "AppCache", "AppLog", "Home", "Download", ...
Result<std::filesystem::path> resolve_directory(const std::string& identifier, const std::string& name);

// Joins and normalises the parts as text ("a", "../b" → "b"); empty parts are skipped.
std::string join_paths(const std::vector<std::string>& parts);

// Registers plugin:path|resolve_directory and join.
void register_path_service(const std::string& identifier);

}  // namespace pq::platform
