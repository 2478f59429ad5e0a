// The `asset` local-file scheme: asset://localhost/<percent-encoded absolute path>,
// serving only files inside the descriptor's asset scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/common/files.h"
#include "platform/desktop/fs_service.h"

namespace pq::platform {

// The file a request address names, when it is inside the scope.
Result<std::filesystem::path> asset_file_for(const FsScope& scope, const std::string& uri);

struct AssetFile {
  std::filesystem::path path;
  UniqueFd file;
  int64_t size = 0;
};
// Opens the file a request address names, when it is a regular file (nothing that could
// hold the caller, as a FIFO would), without waiting.
Result<AssetFile> open_asset(const FsScope& scope, const std::string& uri);

// The descriptor's asset scope in the folders of the identifier, as the environment names
// them now.
FsScope asset_scope(const std::string& identifier);

// Registers the scheme on the web context, serving asset_scope(identifier).
void register_asset_scheme(const std::string& identifier);

}  // namespace pq::platform
