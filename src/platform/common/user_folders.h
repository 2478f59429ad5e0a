// The user's home folder and the base folders of the XDG rules, read from the environment at
// each call, so a changed HOME or XDG folder counts.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pq::platform {

// $HOME when it is an absolute path, else the account's home folder; fails when neither is
// an absolute path.
Result<std::filesystem::path> user_home();
// $XDG_DATA_HOME, $XDG_CONFIG_HOME and $XDG_CACHE_HOME when each is an absolute path, else
// .local/share, .config and .cache in the home folder.
Result<std::filesystem::path> user_data_home();
Result<std::filesystem::path> user_config_home();
Result<std::filesystem::path> user_cache_home();

}  // namespace pq::platform
