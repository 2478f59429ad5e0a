// Small helpers shared by the service-access commands.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::access {

// Every byte is a tab or visible ASCII (0x20 to 0x7E): the header can be shown as text.
bool is_visible_ascii(std::string_view value);

}  // namespace pq::access
