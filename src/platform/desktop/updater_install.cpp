/*
 * Replaces a program file by way of a temporary file in the same directory, and clears away
 * temporaries that interrupted installs left there. Both functions resolve links first, so they
 * work in the directory of the real file.
 */
#include "platform/desktop/updater_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/common/files.h"

namespace pq::platform::updater {
namespace {

namespace fs = std::filesystem;

// Must be called right after the failure, before another call changes errno.
std::string errno_text() { return std::strerror(errno); }

}  // namespace

Result<void> install_program(const std::string& package, const fs::path& target) {
  std::error_code ec;
  // Replace the file itself, not a link that points at it.
  fs::path program = fs::canonical(target, ec);
  if (ec) return fail("cannot install over " + target.string() + ": " + ec.message());
  struct stat old {};
  if (::stat(program.c_str(), &old) != 0) return fail("cannot install over " + program.string() + ": " + errno_text());
  if (!S_ISREG(old.st_mode)) return fail("cannot install over " + program.string() + ": not a regular file");

  fs::path temp;
  // Mode 0600 keeps other users out while the content is incomplete; the final mode is passed to
  // replace_with.
  UniqueFd file = create_temporary(program, 0600, temp);
  if (!file) return fail("cannot write beside " + program.string() + ": " + errno_text());
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100755
  // becomes 0755.
  if (auto replaced = replace_with(std::move(file), temp, program, package, old.st_mode & 07777); !replaced) {
    return fail("cannot install over " + program.string() + ": " + replaced.error());
  }
  return {};
}

void remove_install_leftovers(const fs::path& target) {
  std::error_code ec;
  const fs::path program = fs::canonical(target, ec);
  if (ec) return;
  const std::string name = program.filename().string();
  remove_stale_temporaries(program.parent_path(), name);
  // Earlier installs named theirs ".<name>.update-XXXXXX", without their process; one that
  // has not changed for an hour is no install in progress.
  const std::string legacy = "." + name + ".update-";
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : fs::directory_iterator(program.parent_path(), ec)) {
    const std::string file = entry.path().filename().string();
    // Exactly six characters must follow the prefix. For "app" the prefix ".app.update-" has 12,
    // so only names of 18 match.
    if (file.size() != legacy.size() + 6 || !file.starts_with(legacy)) continue;
    std::error_code time_ec;
    // A failed time query returns the earliest time, which would pass as old; time_ec is therefore
    // tested after it.
    if (entry.is_regular_file(time_ec) && entry.last_write_time(time_ec) < hour_ago && !time_ec) {
      ::unlink(entry.path().c_str());
    }
  }
}

}  // namespace pq::platform::updater
