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

// Page calls that arrive while setup still runs (its desktop tools let the page load
// meanwhile) wait for the ready event, as if the loop had not started yet; the run loop
// routes them, and every later call at once, from here on. Main thread only.
void release_held_calls();

}  // namespace pq::platform
