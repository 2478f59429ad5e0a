// The `asset` local-file scheme: asset://localhost/<percent-encoded absolute path>,
// serving only direct entries of one folder (the data folder's backgrounds).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/common/files.h"

namespace pq::platform {

// The file a request address names, when it is a direct entry of the folder.
Result<std::filesystem::path> asset_file_for(const std::filesystem::path& folder, const std::string& uri);

struct AssetFile {
  std::filesystem::path path;
  UniqueFd file;
  int64_t size = 0;
};
// Opens the file a request address names, when it is a regular file (nothing that could
// hold the caller, as a FIFO would), without waiting.
Result<AssetFile> open_asset(const std::filesystem::path& folder, const std::string& uri);

// Registers the scheme on the web context for $APPDATA/backgrounds of the identifier.
void register_asset_scheme(const std::string& identifier);

}  // namespace pq::platform
