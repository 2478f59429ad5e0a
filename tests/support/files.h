// File helpers shared by the native tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pq::testing {

std::string read_file(const std::filesystem::path& path);
// Creates missing parents; sets the mode when one is given.
void write_file(const std::filesystem::path& path, const std::string& content,
                std::optional<std::filesystem::perms> perms = std::nullopt);

}  // namespace pq::testing
