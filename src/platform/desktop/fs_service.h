// File access for the page, limited to the application's own folders, and the
// destination of downloads the page starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/desktop/path_service.h"

namespace pq::platform {

// Each folder itself and its direct entries, and everything below the data folder.
struct FsScope {
  std::vector<std::filesystem::path> shallow;
  std::filesystem::path deep;
};
FsScope fs_scope_for(const AppDirs& dirs);

enum class LastLink { Follow, Keep };
// The real path the operation would reach, after "..", "." and symbolic links in the
// existing part of the path; refused when it leaves the scope. With LastLink::Keep the
// final component is taken as it is (removing a link removes the link).
Result<std::filesystem::path> check_fs_scope(const FsScope& scope, const std::string& path,
                                             LastLink last = LastLink::Follow);
// The same resolution, checked against one folder's direct entries only.
Result<std::filesystem::path> check_direct_entry(const std::filesystem::path& folder, const std::string& path);

Result<void> fs_mkdir(const FsScope& scope, const std::string& path, bool recursive);
Result<void> fs_write_file(const FsScope& scope, const std::string& path, const std::string& bytes);
Result<void> fs_remove(const FsScope& scope, const std::string& path, bool recursive);

// "<name>", else "<stem> (1)<ext>", "<stem> (2)<ext>", ... in the folder; never a taken name.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& suggested);

// Registers plugin:fs|mkdir, write_file and remove.
void register_fs_service(const std::string& identifier);
// Page downloads land in the user's download folder under their suggested name.
void register_download_handler();

}  // namespace pq::platform
