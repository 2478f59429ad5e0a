// The commands get_env and set_env: settings live in the process environment
// (platform/environment.h) and, when not empty, in Config.env_vars.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/config.h"

namespace pq::shell {

// What a setting may hold. Every child process gets the whole environment, and beyond
// these a start would fail with "Argument list too long", for this run and, once saved,
// for every later one.
inline constexpr size_t kMaxSettingNameBytes = 256;
inline constexpr size_t kMaxSettingValueBytes = 4096;
// Distinct names the settings put into the environment in one run.
inline constexpr size_t kMaxSettings = 64;

// Names no setting may hold: the loader's, and those the launcher reads for its own
// folders, program location, switches and service hosts.
bool is_reserved_setting_name(std::string_view key);

Result<std::optional<std::string>> get_env(const std::string& key);
// Refuses a name or value beyond the limits, a reserved name, or a new name beyond
// kMaxSettings, before anything changes.
Result<void> set_env(const std::string& key, const std::string& value);

// At start: puts every non-empty saved entry into the process environment; an entry that
// cannot go there, or has a reserved name, is skipped with a console line and stays saved.
void export_saved_settings(const Config& config);

// For tests: forget which names the settings have set, so each test counts from none.
void forget_setting_names();

}  // namespace pq::shell
