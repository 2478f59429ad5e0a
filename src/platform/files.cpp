/*
 * Replaces a file in one step: the data goes to a temporary file, is flushed to disk, and is then
 * renamed over the target, so readers find either the old content or the new.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pq::platform {
namespace {

Error system_error(int error) { return fail(std::strerror(error)); }

}  // namespace

Result<void> write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // write may take only part: if 4 of 10 bytes go, the next turn starts at offset 4 with 6 left.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<void> replace_with(UniqueFd file, const std::filesystem::path& temp, const std::filesystem::path& target,
                          std::string_view data, mode_t mode) {
  auto abandon = [&](int error) {
    ::unlink(temp.c_str());
    return system_error(error);
  };
  if (mode && ::fchmod(file.get(), mode) != 0) return abandon(errno);
  if (auto written = write_all(file.get(), data); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(file.get()) != 0) return abandon(errno);
  // Released first, so that the UniqueFd does not close the descriptor again.
  if (::close(file.release()) != 0) return abandon(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  // Flushing the folder makes the rename itself durable; a failure here is ignored, as the target
  // is already replaced.
  UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

}  // namespace pq::platform
