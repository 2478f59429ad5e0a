// The update feed: its answer (a JSON object) with "version", optional "notes" and
// "pub_date", and either "platforms": {"<target>": {"url", "signature"}} or "url" and
// "signature" directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::platform::updater {

// The most bytes of an update feed taken: a version, notes and a package list.
inline constexpr uint64_t kMaxFeedBytes = 1 << 20;

struct Update {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The feed as a JSON object.
Result<nlohmann::json> read_feed(const std::string& body);
// Its "version", read before the rest: an older feed need not list this platform.
Result<std::string> feed_version(const nlohmann::json& feed);
// Reads an update feed answer for one target.
Result<Update> parse_feed(std::string_view body, const std::string& target);

}  // namespace pq::platform::updater
