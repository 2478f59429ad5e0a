/*
 * Writes files whole by way of a temporary neighbour and clears up neighbours left behind.
 * create_temporary opens the new file, replace_with fills it and renames it over the target, and
 * remove_stale_temporaries deletes files whose writer no longer runs. temporary_path and
 * temporary_writer are the two sides of one name format, so they must change together.
 */
#include "platform/common/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace pq::platform {
namespace {

namespace fs = std::filesystem;

Error system_error(int error) { return fail(std::strerror(error)); }

}  // namespace

Result<void> write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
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
  // errno is passed in as an argument, so unlink cannot overwrite it before the text is made.
  auto abandon = [&](int error) {
    ::unlink(temp.c_str());
    return system_error(error);
  };
  // The mode given to open is narrowed by the umask; fchmod sets it exactly.
  if (mode && ::fchmod(file.get(), mode) != 0) return abandon(errno);
  if (auto written = write_all(file.get(), data); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Synced before the rename, so that after a crash the target's name does not lead to data that
  // never reached the disk.
  if (::fsync(file.get()) != 0) return abandon(errno);
  // release comes first so that the destructor does not close the same number again.
  if (::close(file.release()) != 0) return abandon(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

fs::path temporary_path(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  // Room for the suffix within the system's limit on a name.
  std::string name = target.filename().string().substr(0, 200);
  return target.parent_path() /
         ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp");
}

UniqueFd create_temporary(const fs::path& target, mode_t mode, fs::path& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temporary_path(target);
    UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    // EEXIST means the name is taken, and the next try gets a new count; any other failure is
    // returned at once.
    if (file || errno != EEXIST) return file;
  }
  return UniqueFd();
}

std::optional<pid_t> temporary_writer(std::string_view name, std::string_view target_name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  // Takes numbers off the end, since the name itself may hold dots: ".a.b.42.7.tmp" gives 7, then
  // 42, and leaves ".a.b".
  auto number_at_end = [&name](size_t max_digits) -> std::optional<unsigned long> {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view digits = name.substr(dot + 1);
    unsigned long value = 0;
    if (digits.empty() || digits.size() > max_digits) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    name = name.substr(0, dot);
    return value;
  };
  if (!number_at_end(10)) return std::nullopt;
  auto pid = number_at_end(9);
  // Process id 0 would make kill address the caller's own process group.
  if (!pid || *pid == 0) return std::nullopt;
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  if (!target_name.empty() && name.substr(1) != target_name) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

void remove_stale_temporaries(const fs::path& folder, std::string_view target_name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    auto writer = temporary_writer(entry.path().filename().native(), target_name);
    if (!writer) continue;
    // Signal 0 only tests for the process; EPERM means it exists but may not be signalled from
    // here.
    bool alive = *writer != ::getpid() && (::kill(*writer, 0) == 0 || errno == EPERM);
    if (!alive) ::unlink(entry.path().c_str());
  }
}

}  // namespace pq::platform
