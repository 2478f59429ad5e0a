/*
 * Looks up embedded page files by request path, unpacks them and picks a MIME type from the file
 * extension. Lookup returns a pointer into the caller's table, which therefore has to outlive its
 * use, and yields null when no path matches exactly.
 */
#include "platform/webview/page_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace pq::platform {

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view request_path,
                               std::string_view entry_page) {
  // Query and fragment go first, so "app.js?v=2" becomes "/app.js" and a bare "?x=1" ends up at
  // the entry page.
  auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  std::string path(request_path);
  if (path.empty() || path == "/") path = "/" + std::string(entry_page);
  if (path.front() != '/') path.insert(path.begin(), '/');
  // The binary search compares bytes with strcmp, so the table must be sorted in that same order;
  // otherwise files that exist may not be found.
  auto it = std::lower_bound(files.begin(), files.end(), path, [](const PageFile& f, const std::string& p) {
    return std::strcmp(f.path, p.c_str()) < 0;
  });
  if (it == files.end() || path != it->path) return nullptr;
  return &*it;
}

Result<std::string> decompress_page_file(const PageFile& file) {
  std::string out(file.original_size, '\0');
  size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(file.size, file.data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  // The buffer has exactly the recorded size, so longer output fails in the decoder; shorter
  // output would leave trailing zero bytes and is caught by the size comparison.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.original_size) {
    return fail(std::string("页面文件解压失败: ") + file.path);
  }
  return out;
}

std::string mime_type_for(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"html", "text/html"},       {"htm", "text/html"},     {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},      {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"webp", "image/webp"},      {"avif", "image/avif"},   {"ico", "image/x-icon"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},  {"ttf", "font/ttf"},
      {"otf", "font/otf"},         {"txt", "text/plain"},    {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},       {"mp4", "video/mp4"},     {"webm", "video/webm"},
  };
  // The extension is sought in the last path segment alone: "/v1.2/readme" has none, despite the
  // dot in its folder.
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Lower-casing makes "LOGO.PNG" match "png"; the unsigned char parameter keeps bytes above 127
  // from reaching tolower as negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace pq::platform
