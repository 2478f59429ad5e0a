// Obtaining the tunnel client: the service's software query, the archive, unpacking.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pq::tunnel {

struct Source {
  std::string label;
  std::string value;
};

struct SoftwareData {
  std::string latest;
  std::vector<Source> source;
};

struct SoftwareInfo {
  SoftwareData data;
};

// Every listed key present once with its type; other keys are skipped.
Result<SoftwareInfo> parse_software_info(std::string_view body);

// The release's version: every leading and trailing "/" removed.
std::string trim_slashes(std::string_view text);

// First source's base, then `latest` as received, then the archive's name.
Result<std::string> download_address(const SoftwareData& data);

// Answers "下载完成" or "已经是最新版本"; progress goes out as "log" events.
Result<std::string> download_frpc();

// Removes the temporary files of unpackings killed half-way from the data directory and the
// nested folder. For the start, before any download of this process.
void remove_unpack_leftovers(const std::filesystem::path& dir);

}  // namespace pq::tunnel
