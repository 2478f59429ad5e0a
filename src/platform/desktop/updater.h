// The shell's updater service: reads an update feed, decides whether it offers a newer
// version for the running platform, downloads the package with progress callbacks,
// verifies its minisign signature and replaces the running program file with it.
//
// Feed answer (JSON object): "version", optional "notes" and "pub_date", and either
// "platforms": {"<target>": {"url", "signature"}} or "url" and "signature" directly.
// "signature" is the Base64 text of a minisign signature file; the public key is the
// Base64 text of a minisign public-key file.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pq::platform::updater {

inline constexpr const char* kLinuxTarget = "linux-x86_64";
// The most bytes of an update feed taken: a version, notes and a package list.
inline constexpr uint64_t kMaxFeedBytes = 1 << 20;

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
  // The program file that install replaces; empty: the running program.
  std::filesystem::path install_target;
};

struct Update {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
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

// Semantic versions ("1.2.3-rc.1+build"), a leading "v" allowed.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence order; build metadata does not count.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// Reads an update feed answer for one target.
Result<Update> parse_feed(std::string_view body, const std::string& target);

// Checks a minisign signature (both the hashed "ED" and the legacy "Ed" form) of data,
// the key id, and the global signature over the signature and its trusted comment.
Result<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                             std::string_view public_key_base64);

// The file an install replaces: the AppImage named by $APPIMAGE, else the running program.
Result<std::filesystem::path> running_program_path();
// Writes the package beside target with target's mode and renames it over target, so an
// interrupted install leaves the old program whole.
Result<void> install_program(const std::string& package, const std::filesystem::path& target);
// Removes what installs over target that were killed half-way left beside it. For the start,
// before any install of this process.
void remove_install_leftovers(const std::filesystem::path& target);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace pq::platform::updater
