#pragma once

namespace pq::platform {

// The script the shell injects into the "pq-bridge" world of every frame.
const char* bridge_script();

}  // namespace pq::platform
