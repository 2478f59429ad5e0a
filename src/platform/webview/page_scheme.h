// The embedded page's own URI scheme: one origin, each file decompressed when the web
// view asks for it, and paths answered by code instead of files.
#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace pq::platform {

// A page path answered by code instead of the embedded files (for example a settings
// record). The body runs on the main thread for every request.
void add_page_route(std::string path, std::string content_type, std::function<std::string()> body);

// Serves the descriptor's page host on the scheme, secure and CORS-enabled.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme);

}  // namespace pq::platform
