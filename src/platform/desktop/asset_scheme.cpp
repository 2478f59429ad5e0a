/*
 * Serves local files to web pages under the asset scheme. Each request's address is decoded to an
 * absolute path and checked against the allowed scope. The file is then opened and handed to
 * WebKit as a stream. The scope is worked out again for each request, and a failure at any stage
 * ends the request with a permission error.
 */
#include "platform/desktop/asset_scheme.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>

#include "platform/desktop/fs_service.h"
#include "platform/desktop/path_service.h"
#include "platform/webview/descriptor.h"
#include "platform/webview/web_context.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

}  // namespace

Result<fs::path> asset_file_for(const FsScope& scope, const std::string& uri) {
  g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return fail("资源地址无效: " + uri);
  std::string encoded = g_uri_get_path(parsed);
  if (!encoded.empty() && encoded[0] == '/') encoded.erase(0, 1);
  // Decoded once: "%2F" is a separator of the path, "%252F" stays a literal "%2F".
  g_autofree char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  // Null means a malformed escape or an escaped NUL, which would cut the path short as a C string.
  if (!decoded) return fail("资源地址无效: " + uri);
  std::string path = decoded;
  // An address with plain slashes lost its leading one above: "home/me/a.png" becomes
  // "/home/me/a.png" again.
  if (path.empty() || path[0] != '/') path = "/" + path;
  return check_fs_scope(scope, path);
}

Result<AssetFile> open_asset(const FsScope& scope, const std::string& uri) {
  auto path = asset_file_for(scope, uri);
  if (!path) return fail(path.error());
  // O_NONBLOCK: opening a FIFO would wait for a writer.
  auto unreadable = [&path](const std::string& cause) {
    return fail("资源无法读取: " + path.value().string() + ": " + cause);
  };
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  UniqueFd file(::open(path.value().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return unreadable(std::strerror(errno));
  struct stat st;
  // Type and size are read from the open descriptor, so they describe the very file that is
  // streamed even if the path is replaced meanwhile.
  if (::fstat(file.get(), &st) != 0) return unreadable(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return unreadable("不是普通文件");
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return AssetFile{path.value(), std::move(file), static_cast<int64_t>(st.st_size)};
}

FsScope asset_scope(const std::string& identifier) { return fs_scope_for(descriptor().scopes.asset_allow, identifier); }

void register_asset_scheme(const std::string& identifier) {
  on_web_context([identifier](WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(
        context, "asset",
        [](WebKitURISchemeRequest* request, gpointer data) {
          const auto& id = *static_cast<std::string*>(data);
          auto asset = open_asset(asset_scope(id), webkit_uri_scheme_request_get_uri(request));
          if (!asset) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, asset.error());
          // release() gives up the descriptor and TRUE makes the stream close it, so it has one
          // owner throughout.
          g_autoptr(GInputStream) stream = g_unix_input_stream_new(asset->file.release(), TRUE);
          // With no data passed, the type is guessed from the file name alone.
          g_autofree char* type = g_content_type_guess(asset->path.c_str(), nullptr, 0, nullptr);
          g_autofree char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
          webkit_uri_scheme_request_finish(request, stream, asset->size, mime ? mime : "application/octet-stream");
        },
        new std::string(identifier), [](gpointer data) { delete static_cast<std::string*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
  });
}

}  // namespace pq::platform
