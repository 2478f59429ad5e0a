// Scratch folders for the fuzz targets.
#pragma once

#include <filesystem>

namespace pq::fuzz {

// A new folder under $TMPDIR, else /dev/shm (memory is many times faster than a disk for
// files made anew for every input), else /tmp; removed with all it holds when the process
// exits. The path is real (no link on its way).
std::filesystem::path scratch_folder(const char* name);

// Removes a tree, even one whose folders the code under test made unreadable.
void remove_tree(const std::filesystem::path& root);

}  // namespace pq::fuzz
