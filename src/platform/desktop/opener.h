// Opens addresses in the desktop's own handler (browser, mail client, dialler).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace pq::platform {

// Only addresses of a scheme the patterns name pass ("https://*", "mailto:*").
Result<void> check_openable(const std::vector<std::string>& allowed, const std::string& url);
// Against the descriptor's opener scope.
Result<void> check_openable(const std::string& url);
// Hands the address to the desktop as one argument; no shell is involved.
Result<void> open_url(const std::string& url);

// Registers plugin:opener|open_url.
void register_opener_service();

}  // namespace pq::platform
