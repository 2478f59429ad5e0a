#include "access/common.h"

#include "platform/common/debug_text.h"

namespace pq::access {

Result<nlohmann::json> decode_json_body(const std::string& body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return fail("error decoding response body: " + platform::cut_cause(e.what()));
  }
}

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace pq::access
