/*
 * Creates temporary folders and keeps their paths in one list, which a single exit handler walks
 * to delete them.
 */
#include "scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace pq::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path>& made() {
  static std::vector<fs::path> folders;
  return folders;
}

}  // namespace

void remove_tree(const fs::path& root) {
  std::error_code ec;
  ::chmod(root.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The mode is reset before the increment descends into the folder; links are skipped because
    // chmod would follow them to their targets.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  // Runs even when the walk stopped on an error; its own failure is ignored too.
  fs::remove_all(root, ec);
}

fs::path scratch_folder(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/pq-fuzz-" + name + "-XXXXXX";
  // Replaces the X's in place, so pattern then holds the created folder's name.
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  // Made before the exit handler, so it is destroyed after the handler ran.
  made();
  static std::once_flag cleanup;
  std::call_once(cleanup, [] {
    std::atexit([] {
      for (const auto& folder : made()) remove_tree(folder);
    });
  });
  made().push_back(fs::canonical(pattern));
  return made().back();
}

}  // namespace pq::fuzz
