// Whether the tunnel client is installed, and which version it is.
#pragma once

#include <string>

#include "base/result.h"

namespace pq::tunnel {

// "frpc 已存在", or "需要下载 frpc" after emitting "need_download".
Result<std::string> check_and_download();

// {"filename":…,"path":…,"version":…} as compact JSON text; the client's own answer to
// "-v", or the text that says why there is none.
Result<std::string> get_frpc_cli_version();

// The recorded version, or the empty text.
Result<std::string> get_frpc_version();

// The last word of the first line of the client's "-v" output; empty when there is none.
std::string version_token(std::string_view output);

}  // namespace pq::tunnel
