// The permission list: which shell service commands a window's page may call, by origin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/descriptor.h"

namespace pq::platform {

// An origin is "<scheme>://<host>[:<port>]" as a frame reports it; "null" never matches.
bool origin_matches(std::string_view pattern, std::string_view origin);

bool is_granted(const std::vector<Capability>& capabilities, std::string_view key, std::string_view window,
                std::string_view origin);

}  // namespace pq::platform
