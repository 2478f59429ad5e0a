// The data directory: the per-user data folder of the application identifier.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pq::shell {

inline constexpr const char* kAppIdentifier = "com.pm-qel.app";

// $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the identifier.
Result<std::filesystem::path> user_data_directory();

// Creates the data directory with its frpc and config folders and remembers it.
Result<std::filesystem::path> init_app_directory();
// The remembered data directory; aborts with "应用程序目录未初始化" before init.
std::filesystem::path get_app_dir();
// For tests: point APP_DIR somewhere without creating anything.
void set_app_dir(std::filesystem::path dir);

}  // namespace pq::shell
