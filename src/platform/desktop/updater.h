// The shell's updater service: reads an update feed, decides whether it offers a newer
// version for the running platform, downloads the package with progress callbacks,
// verifies its minisign signature and replaces the running program file with it. Its parts
// are in updater_version.h, updater_feed.h, minisign.h and updater_install.h.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/desktop/minisign.h"
#include "platform/desktop/updater_feed.h"
#include "platform/desktop/updater_install.h"
#include "platform/desktop/updater_version.h"

namespace pq::platform::updater {

inline constexpr const char* kLinuxTarget = "linux-x86_64";

// Names of the service's own notifications, for listeners that want them. This service
// reports through its callbacks and sends neither itself.
inline constexpr const char* kStatusEvent = "updater://status";
inline constexpr const char* kUpdateAvailableEvent = "updater://update-available";

struct Settings {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string public_key;
  std::string current_version;
  // Whether the feed's version is newer than the running one; unset: semantic versions.
  std::function<bool(std::string_view running, std::string_view offered)> is_newer;
  std::string target = kLinuxTarget;
  // The program file that install replaces; empty: the file that starts the program
  // (platform::launched_program).
  std::filesystem::path install_target;
};

// Called once per received chunk, with the announced total length if there was one.
using ChunkCallback = std::function<void(uint64_t chunk_length, std::optional<uint64_t> total)>;
// Called once after the last chunk, before the signature is checked.
using FinishCallback = std::function<void()>;

class Updater {
 public:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}

  // The update the feed offers for this target, or none when it is not newer.
  Result<std::optional<Update>> check() const;
  // The whole package, answered only once its signature verified.
  Result<std::string> download(const Update& update, const ChunkCallback& on_chunk,
                               const FinishCallback& on_finish) const;
  Result<void> install(const std::string& package) const;

 private:
  Settings settings_;
};

// Fails when the settings cannot make a working service (no feed, no key, no version, or
// without a comparison of its own a running version that is not semantic).
Result<Updater> make_updater(Settings settings);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace pq::platform::updater
