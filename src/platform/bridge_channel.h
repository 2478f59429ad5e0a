// The page's end of the bridge in one web view: the script message handler with reply
// and the script injected into the bridge's isolated world of every frame.
#pragma once

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace pq::platform {

// The isolated world the bridge script runs in; event deliveries are evaluated there too.
inline constexpr const char* kBridgeWorld = "pq-bridge";

// Routes every message the window's frames post to the bridge, tagged with the label.
void attach_bridge(WebKitUserContentManager* content, const std::string& window_label);

}  // namespace pq::platform
