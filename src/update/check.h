// The update check: asks the update feed for the newest version and compares it with
// the launcher's own.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pq::update {

struct UpdateInfo {
  std::string title;
  std::string latest;
  std::string msg;
};
void to_json(nlohmann::json& j, const UpdateInfo& info);

// True when a is older than b. Leading "v"s are dropped; parts that are not plain
// unsigned 32-bit numbers count as 0; with equal parts the shorter list is older.
bool compare_versions(std::string_view a, std::string_view b);

// The feed address: the operator API host's "/updater/pmqel".
std::string feed_url();

// The check_update command: an UpdateInfo, null when nothing newer, or the error text.
Result<nlohmann::json> check_update();
Result<nlohmann::json> check_update_at(const std::string& url);

}  // namespace pq::update
