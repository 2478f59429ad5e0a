// Any bytes as the answer of the launcher's update feed, read as the updater service reads
// it for this platform and for another.
//
// Never a crash; a package is offered only with a version, an address and a signature,
// all texts of the feed (the version is judged later, by the caller's comparison); every
// refusal names the feed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/desktop/updater.h"

namespace {

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "update feed fuzz fault: %s\n", what.c_str());
  std::abort();
}

void read_for(std::string_view body, const std::string& target) {
  namespace updater = pq::platform::updater;
  auto update = updater::parse_feed(body, target);
  if (!update) {
    if (!update.error().starts_with("the update feed")) fault("a refusal worded otherwise: " + update.error());
    return;
  }
  // The texts come from the feed, which the reader took as JSON.
  auto feed = nlohmann::json::parse(body, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) fault("offered a package from a feed that is not a JSON object");
  if (feed.value("version", std::string("\x01")) != update->version)
    fault("offered another version: " + update->version);
  const auto& entry = feed.contains("platforms") ? feed["platforms"][target] : feed;
  if (entry.value("url", std::string("\x01")) != update->url ||
      entry.value("signature", std::string("\x01")) != update->signature) {
    fault("offered an address or signature the feed does not hold");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  read_for(body, pq::platform::updater::kLinuxTarget);
  read_for(body, "darwin-aarch64");
  return 0;
}
