// File access for the page, limited to the descriptor's file scope, and the destination
// of downloads the page starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/desktop/path_service.h"

namespace pq::platform {

struct FsScope {
  enum class Reach { Itself, Entries, Below };
  struct Rule {
    std::filesystem::path folder;
    Reach reach;
  };
  std::vector<Rule> rules;
};
// The descriptor's path patterns ("$APPDATA/*" and the like) with the folders filled in;
// a pattern of another form adds no rule.
FsScope fs_scope_for(const std::vector<std::string>& patterns, const AppDirs& dirs);
// The same over the identifier's folders as they are now; without a home folder there are
// none, and nothing is allowed.
FsScope fs_scope_for(const std::vector<std::string>& patterns, const std::string& identifier);

enum class LastLink { Follow, Keep };
// The real path the operation would reach, after "..", "." and symbolic links in the
// existing part of the path; refused when it leaves the scope. With LastLink::Keep the
// final component is taken as it is (removing a link removes the link).
Result<std::filesystem::path> check_fs_scope(const FsScope& scope, const std::string& path,
                                             LastLink last = LastLink::Follow);

Result<void> fs_mkdir(const FsScope& scope, const std::string& path, bool recursive);
Result<void> fs_write_file(const FsScope& scope, const std::string& path, const std::string& bytes);
Result<void> fs_remove(const FsScope& scope, const std::string& path, bool recursive);

// "<name>", else "<stem> (1)<ext>", "<stem> (2)<ext>", ... in the folder; never a taken name.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& suggested);

// Registers plugin:fs|mkdir, write_file and remove, limited to the descriptor's file scope.
void register_fs_service(const std::string& identifier);
// Page downloads land in the user's download folder under their suggested name.
void register_download_handler();

}  // namespace pq::platform
