/*
 * Locates the running program's file, the AppImage that launched it, and executables on a search
 * path, reading the file system afresh on each call.
 */
#include "platform/common/programs.h"

#include <unistd.h>

#include <string_view>
#include <system_error>

#include "platform/common/environment.h"

namespace pq::platform {

namespace fs = std::filesystem;

Result<fs::path> running_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running program: " + ec.message());
  return self;
}

Result<fs::path> launched_program() {
  if (auto appimage = env_read("APPIMAGE"); appimage && !appimage->empty()) {
    std::error_code ec;
    if (fs::is_regular_file(*appimage, ec)) return fs::path(*appimage);
  }
  return running_program();
}

std::optional<fs::path> find_program(const std::string& name, const std::string& search_path) {
  std::string_view rest = search_path;
  for (;;) {
    const size_t end = rest.find(':');
    // Without a further colon, end is npos and substr takes all that remains.
    const fs::path dir(rest.substr(0, end));
    if (dir.is_absolute()) {
      const fs::path candidate = dir / name;
      std::error_code ec;
      // access also succeeds for folders that may be entered, so a folder of the same name has to
      // be ruled out.
      if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace pq::platform
