/*
 * Serves addresses of the "asset" scheme to the web view from the "backgrounds" folder in the
 * application's data directory. Once a web context is there, a handler is registered on it; for
 * each request asset_file_for turns the address into a checked path, and the file is then streamed
 * back. A refused address and a file that can't be opened end the request with different error
 * codes.
 */
#include "platform/asset_scheme.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "platform/fs_service.h"
#include "platform/path_service.h"
#include "platform/web_context.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  // The literal form takes the text as it is, so percent signs from an address aren't read as
  // format directives.
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

}  // namespace

Result<fs::path> asset_file_for(const fs::path& folder, const std::string& uri) {
  // The ENCODED flag leaves the escapes in the path, so the only decoding is the one below.
  g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return fail("资源地址无效: " + uri);
  std::string encoded = g_uri_get_path(parsed);
  if (!encoded.empty() && encoded[0] == '/') encoded.erase(0, 1);
  // Decoded once: "%2F" is a separator of the path, "%252F" stays a literal "%2F".
  g_autofree char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) return fail("资源地址无效: " + uri);
  std::string path = decoded;
  // Both spellings give the same path: "/%2Fhome%2Fa.png" loses its first slash and decodes to
  // "/home/a.png", while "/home/a.png" becomes "home/a.png" and gets the slash back here. The
  // check that follows needs the decoded form, as it would miss escaped separators.
  if (path.empty() || path[0] != '/') path = "/" + path;
  return check_direct_entry(folder, path);
}

void register_asset_scheme(const std::string& identifier) {
  on_web_context([identifier](WebKitWebContext* context) {
    // The handler is a plain function pointer and can't capture, so the identifier travels as user
    // data. No destroy function is passed, so the string stays allocated for as long as requests
    // may come.
    auto* owned = new std::string(identifier);
    webkit_web_context_register_uri_scheme(
        context, "asset",
        [](WebKitURISchemeRequest* request, gpointer data) {
          const auto& id = *static_cast<std::string*>(data);
          auto file = asset_file_for(app_dirs(id).data / "backgrounds", webkit_uri_scheme_request_get_uri(request));
          if (!file) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, file.error());
          g_autoptr(GFile) source = g_file_new_for_path(file.value().c_str());
          g_autoptr(GError) error = nullptr;
          g_autoptr(GFileInputStream) stream = g_file_read(source, nullptr, &error);
          if (!stream) return finish_error(request, G_IO_ERROR_NOT_FOUND, error->message);
          g_autoptr(GFileInfo) info =
              g_file_query_info(source, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
          // A size of -1 tells WebKit that the length is unknown, so a failed query doesn't stop
          // the file from being served.
          const gint64 size = info ? g_file_info_get_size(info) : -1;
          // Only the file name is used for the guess, as no content is passed.
          g_autofree char* type = g_content_type_guess(file.value().c_str(), nullptr, 0, nullptr);
          g_autofree char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
          webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), size,
                                           mime ? mime : "application/octet-stream");
        },
        owned, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
  });
}

}  // namespace pq::platform
