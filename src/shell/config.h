// The settings file config.json in the data directory: load, save and one locked change.
#pragma once

#include <functional>

#include "base/result.h"
#include "shell/config_format.h"
#include "shell/data_dir.h"
#include "shell/version.h"

namespace pq::shell {

Result<Config> load_config();
Result<void> save_config(const Config& config);
// One short locked load, change and save, so overlapping changes are not lost.
Result<Config> update_config(const std::function<void(Config&)>& change);

}  // namespace pq::shell
