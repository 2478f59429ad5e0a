// File helpers shared by the native tests.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pq::testing {

// A new folder under the system's temporary folder (its real path, links resolved),
// removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "pq-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A small tmpfs mounted on a new folder (root only, as in CI), unmounted when it goes; a
// full disk for the tests that need one. mounted() is false where it cannot be had.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size = "2m");
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TempDir folder_{"pq-small-disk"};
  bool mounted_ = false;
};

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Runs `work` in a child process that the kernel ends (SIGXFSZ) when it writes past 1 MiB into
// a file: a writer killed half-way. Answers the child's wait status.
int run_cut_short(const std::function<void()>& work);

std::string read_file(const std::filesystem::path& path);
// Creates missing parents; sets the mode when one is given.
void write_file(const std::filesystem::path& path, const std::string& content,
                std::optional<std::filesystem::perms> perms = std::nullopt);

}  // namespace pq::testing
