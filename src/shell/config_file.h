// Reading and replacing config.json safely: only a regular file is read or replaced, a
// link is followed so the link stays, and a replace writes the whole file beside it first.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace pq::shell {

// The whole file; the error is the system's cause (or "不是普通文件").
Result<std::string> read_config_file(const std::filesystem::path& path);
// Writes text as the file's whole content, keeping its mode; a crash leaves either the old
// or the new text, never a torn file.
Result<void> replace_config_file(const std::filesystem::path& path, const std::string& text);
// Removes the temporary files that writers killed during a save left beside the file.
void remove_stale_config_temporaries(const std::filesystem::path& path);

}  // namespace pq::shell
