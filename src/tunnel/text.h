// Lines of the client's output.
#pragma once

#include <string_view>

namespace pq::tunnel {

// The line ends at the first LF; the LF and one CR right before it are not part of it.
std::string_view strip_line_end(std::string_view line);

}  // namespace pq::tunnel
