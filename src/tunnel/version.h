// Whether the tunnel client is installed, and which version it is.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace pq::tunnel {

// "frpc 已存在", or "需要下载 frpc" after emitting "need_download".
Result<std::string> check_and_download();

// A client's "-v" answer is one line. One that writes on and on is still read to its end
// (the answer takes its exit and the whole output's encoding into account), but only this
// much of each of its streams is kept: the first line, the logged output and the error text
// come from it.
inline constexpr size_t kKeptVersionOutput = 16 * 1024;

// {"filename":…,"path":…,"version":…} as compact JSON text; the client's own answer to
// "-v", or the text that says why there is none.
Result<std::string> get_frpc_cli_version();

// The recorded version, or the empty text.
Result<std::string> get_frpc_version();

// The last word of the first line of the client's "-v" output; empty when there is none.
std::string version_token(std::string_view output);

}  // namespace pq::tunnel
