// The `asset` local-file scheme: asset://localhost/<percent-encoded absolute path>,
// serving only direct entries of one folder (the data folder's backgrounds).
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace pq::platform {

// The file a request address names, when it is a direct entry of the folder.
Result<std::filesystem::path> asset_file_for(const std::filesystem::path& folder, const std::string& uri);

// Registers the scheme on the web context for $APPDATA/backgrounds of the identifier.
void register_asset_scheme(const std::string& identifier);

}  // namespace pq::platform
