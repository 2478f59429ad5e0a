// Console lines on standard output.
#pragma once

#include <string>

namespace pq::platform {

// One whole line (a newline added), written and flushed at once, so that the lines of
// threads and overlapping tasks never mix.
void print_line(const std::string& line);

}  // namespace pq::platform
