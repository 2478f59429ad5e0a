#include "tunnel/text.h"

namespace pq::tunnel {

std::string_view strip_line_end(std::string_view line) {
  if (auto lf = line.find('\n'); lf != std::string_view::npos)
    line = line.substr(0, lf);
  else
    return line;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace pq::tunnel
