#include "shell/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/common/files.h"

namespace pq::shell {
namespace {

std::string system_error(int error) { return std::generic_category().message(error); }

using platform::UniqueFd;

constexpr const char* kNotARegularFile = "不是普通文件";

// Opened without waiting: a FIFO or device in the settings file's place is refused, never
// waited on or read without end.
Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags) {
  UniqueFd file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return fail(system_error(errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(system_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotARegularFile);
  return file;
}

// The file a save replaces: a settings file that is a link is followed, so the link stays.
std::filesystem::path link_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

// For a writable file in a folder that takes no new files.
Result<void> overwrite_in_place(const std::filesystem::path& target, const std::string& text) {
  auto file = open_regular(target, O_WRONLY);
  if (!file) return fail(file.error());
  if (::ftruncate(file->get(), 0) != 0) return fail(system_error(errno));
  if (auto written = platform::write_all(file->get(), text); !written) return written;
  if (::fsync(file->get()) != 0) return fail(system_error(errno));
  return {};
}

}  // namespace

// The whole file is written beside the target and renamed over it.
Result<void> replace_config_file(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path target = link_target(path);

  // A settings file that cannot be written is not replaced behind the user's back.
  mode_t keep_mode = 0;
  bool exists = false;
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(system_error(errno));
  } else {
    if (!S_ISREG(st.st_mode)) return fail(kNotARegularFile);
    auto probe = open_regular(target, O_WRONLY);
    if (!probe) return fail(probe.error());
    exists = true;
    if (::fstat(probe->get(), &st) == 0) keep_mode = st.st_mode & 07777;
  }

  std::filesystem::path temp;
  UniqueFd file = platform::create_temporary(target, 0666, temp);
  if (!file && exists && (errno == EACCES || errno == EPERM)) return overwrite_in_place(target, text);
  if (!file) return fail(system_error(errno));
  return platform::replace_with(std::move(file), temp, target, text, keep_mode);
}

Result<std::string> read_config_file(const std::filesystem::path& path) {
  auto file = open_regular(path, O_RDONLY);
  if (!file) return fail(file.error());
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(file->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// A writer killed during a save leaves its temporary file behind. Under the settings lock
// this process writes none, so its own are stale too; another live process's are kept.
void remove_stale_config_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path target = link_target(path);
  platform::remove_stale_temporaries(target.parent_path(), target.filename().native());
}

}  // namespace pq::shell
