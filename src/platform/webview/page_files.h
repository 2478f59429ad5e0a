// Serving the embedded page: lookup by path, Brotli decompression, content types.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/webview/descriptor.h"

namespace pq::platform {

// The file for a request path ("/" and "" mean the entry page); a query or fragment is
// ignored. Nothing when the table has no such path.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view request_path,
                               std::string_view entry_page = "index.html");

Result<std::string> decompress_page_file(const PageFile& file);

// Content type by the file name's extension; "application/octet-stream" when unknown.
std::string mime_type_for(std::string_view path);

}  // namespace pq::platform
