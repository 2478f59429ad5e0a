// One console line on standard output, written whole so that lines of overlapping
// tasks do not interleave mid-line.
#pragma once

#include <cstdio>
#include <string>

namespace pq::update {

inline void print_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace pq::update
