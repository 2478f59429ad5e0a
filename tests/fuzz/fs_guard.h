// Watches what the code under test does to the file system. While a watch runs, every
// call that makes, changes, moves or removes something (and every open for writing) is
// checked against one allowed folder, by where the call really leads: links are followed
// as the kernel would follow them. The C library's functions are replaced for the whole
// program, libarchive included, and every call is handed on to them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pq::fuzz {

// `allowed` must be a real folder (no link on its way).
void watch_begin(const std::filesystem::path& allowed);
// Ends the watch and answers what went wrong, one text per call: a change outside the
// folder, a hard link to something outside it, or a special file made anywhere.
std::vector<std::string> watch_end();
// Calls seen by all watches so far, to prove that the replacement is in effect.
size_t watched_calls();

// Where a path leads: every link in a folder followed, the last one only when asked. A
// missing part ends the walk and the rest is appended as written.
std::string resolve_path(const std::string& path, bool follow_last);

}  // namespace pq::fuzz
