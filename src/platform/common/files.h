// Owned file descriptors and whole-file writes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace pq::platform {

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes every byte, going on after interruptions; the error is the system's text.
Result<void> write_all(int fd, std::string_view data);

// The atomic replace: `file` is a new file at `temp`, in the target's folder. Gives it
// `mode` (unless 0), writes the data, syncs and closes it and renames it over `target`,
// then syncs the folder; a crash leaves the old or the new file, never a torn one. On a
// failure the temporary file is removed and the error is the system's text.
Result<void> replace_with(UniqueFd file, const std::filesystem::path& temp, const std::filesystem::path& target,
                          std::string_view data, mode_t mode);

// Temporary files beside their target: ".<name>.<pid>.<n>.tmp", so that what a killed
// writer leaves can be told from a live writer's file by its process.
std::filesystem::path temporary_path(const std::filesystem::path& target);
// A new temporary file beside `target` (never an existing one), as open(2) gives it: an
// empty fd with errno set on failure.
UniqueFd create_temporary(const std::filesystem::path& target, mode_t mode, std::filesystem::path& temp);
// The writer's process when `name` is a temporary file's name (for `target_name`, or for
// any target when that is empty).
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view target_name = {});
// Removes the temporary files in `folder` whose writer is gone. The caller vouches that this
// process writes none there meanwhile, so its own count as left by an earlier process.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view target_name = {});

}  // namespace pq::platform
