/*
 * Answers the web view's requests for the page's scheme. register_page_scheme installs
 * serve_page_request, which turns away other hosts, then tries the routes added by add_page_route,
 * and last the descriptor's embedded files, so a route hides a file of the same path. The route
 * table is shared and guarded by its mutex.
 */
#include "platform/webview/page_scheme.h"

#include <webkit2/webkit2.h>

#include <map>
#include <mutex>

#include "platform/webview/descriptor.h"
#include "platform/webview/page_files.h"

namespace pq::platform {
namespace {

struct Route {
  std::string content_type;
  std::function<std::string()> body;
};

struct Routes {
  std::mutex mutex;
  std::map<std::string, Route> by_path;
};

Routes& routes() {
  static Routes instance;
  return instance;
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body) {
  // The body moves to the heap because WebKit may read the stream after this function returns. The
  // GBytes owns the string from here and deletes it when its last reference goes.
  auto* holder = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? nullptr : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer) {
  const Descriptor& d = descriptor();
  g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host || d.page_host != host) {
    finish_request(request, 404, "text/plain", "Not Found");
    return;
  }
  // The parsed path has no query or fragment, so "/a?x=1" looks up the route "/a".
  std::string path = g_uri_get_path(uri);
  if (path.empty()) path.push_back('/');
  {
    std::unique_lock lock(routes().mutex);
    auto it = routes().by_path.find(path);
    if (it != routes().by_path.end()) {
      // Copied so that the body runs without the lock: it may take long, or add a route itself,
      // which would deadlock on this non-recursive mutex.
      Route route = it->second;
      lock.unlock();
      finish_request(request, 200, route.content_type, route.body());
      return;
    }
  }
  const PageFile* file = find_page_file(d.page_files, path, d.entry_page);
  if (!file) {
    finish_request(request, 404, "text/plain", "Not Found");
    return;
  }
  auto content = decompress_page_file(*file);
  if (!content) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, content.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The type comes from the file found, not from the request: "/" has no extension, the entry page
  // has one.
  finish_request(request, 200, mime_type_for(file->path), std::move(content).value());
}

}  // namespace

void add_page_route(std::string path, std::string content_type, std::function<std::string()> body) {
  std::lock_guard lock(routes().mutex);
  // A second route for the same path replaces the first.
  routes().by_path[std::move(path)] = Route{std::move(content_type), std::move(body)};
}

void register_page_scheme(WebKitWebContext* context, const std::string& scheme) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace pq::platform
