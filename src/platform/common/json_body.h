// An answer body from a service, read as one JSON document.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::platform {

// Fails with "error decoding response body: " and the reader's cause. watch sees the
// reader's events as nlohmann's parser callback does (to note what the document leaves out).
Result<nlohmann::json> decode_json_body(std::string_view body,
                                        const nlohmann::json::parser_callback_t& watch = nullptr);

}  // namespace pq::platform
