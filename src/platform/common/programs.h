// The running program's own file and programs found on a search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace pq::platform {

// The file of the running program (/proc/self/exe).
Result<std::filesystem::path> running_program();
// The file that starts this program: the AppImage named by $APPIMAGE when that is a regular
// file, else the running program.
Result<std::filesystem::path> launched_program();

// The path of an executable file called name in the first folder of search_path (folders
// separated by ":") that holds one. Relative folders, the empty one among them, are skipped:
// what they hold depends on the working folder.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path);

}  // namespace pq::platform
