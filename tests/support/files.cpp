/*
 * Gives tests throwaway folders, a small mounted disk, plain file reading and writing, and a child
 * process cut off by a file size limit. The folder and the disk clean up in their destructors,
 * which ignore failures so that they cannot throw while a test unwinds.
 */
#include "support/files.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pq::testing {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

SmallDisk::SmallDisk(const std::string& size) {
  mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // This body runs before folder_ is destroyed, so the mount is detached before its folder is
  // removed.
  if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int run_cut_short(const std::function<void()>& work) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // 1 << 20 is 1048576 bytes; the zero core limit keeps the killed child from leaving a core
    // file.
    const rlimit no_core{0, 0}, one_mib{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &one_mib);
    ::signal(SIGXFSZ, SIG_DFL);
    work();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child ? status : -1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& content,
                std::optional<std::filesystem::perms> perms) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  {
    // The inner scope closes, and so flushes, the file before its mode is changed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (perms) std::filesystem::permissions(path, *perms);
}

}  // namespace pq::testing
