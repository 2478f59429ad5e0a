// Semantic versions as the updater compares them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pq::platform::updater {

// Semantic versions ("1.2.3-rc.1+build"), a leading "v" allowed.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence order; build metadata does not count.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
// Whether offered is newer than running; fails when either is not a semantic version.
Result<bool> semver_newer(const std::string& running, const std::string& offered);

}  // namespace pq::platform::updater
