// Installing an update over the program file, and what killed installs left beside it.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace pq::platform::updater {

// Writes the package beside target with target's mode and renames it over target, so an
// interrupted install leaves the old program whole.
Result<void> install_program(const std::string& package, const std::filesystem::path& target);
// Removes what installs over target that were killed half-way left beside it. For the start,
// before any install of this process.
void remove_install_leftovers(const std::filesystem::path& target);

}  // namespace pq::platform::updater
