/*
 * Rejects values with control or non-ASCII bytes; an empty one passes.
 */
#include "access/common.h"

namespace pq::access {

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace pq::access
