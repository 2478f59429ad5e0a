/*
 * Parses a service's answer as one JSON document and turns nlohmann's exceptions into a failed
 * Result carrying the cause.
 */
#include "platform/common/json_body.h"

#include "platform/common/debug_text.h"

namespace pq::platform {

Result<nlohmann::json> decode_json_body(std::string_view body, const nlohmann::json::parser_callback_t& watch) {
  try {
    return nlohmann::json::parse(body.begin(), body.end(), watch);
  } catch (const nlohmann::json::exception& e) {
    return fail("error decoding response body: " + cut_cause(e.what()));
  }
}

}  // namespace pq::platform
