// The reference the launcher is measured against: one GTK window with one web view showing
// a static page from a custom URI scheme, and nothing else. PQ_AUTOMATION=1 lets
// WebKitWebDriver drive it exactly as it drives the launcher.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "page.h"

namespace {

// Used for both the handler and the security registration; the address loaded in main spells the
// scheme out again, so the two must agree.
constexpr const char* kScheme = "bare";

// Assigned in main before the main loop starts, since automation_view hands this view to the
// driver's session instead of creating one.
WebKitWebView* g_view = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is looked up as "/".
  const BarePage* page = find_bare_page(path ? path : "/");
  if (!page) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    // A request has to be finished on this branch too; returning without an answer would leave the
    // load pending.
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The stream reads the page bytes in place and, with a null destroy function, never frees them,
  // so body must outlive the stream.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(page->body, page->size, nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->size), page->content_type);
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-window");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* automation = std::getenv("PQ_AUTOMATION");
  // Exactly "1" turns automation on; unset, empty or "true" leaves it off.
  const bool automated = automation && std::strcmp(automation, "1") == 0;

  WebKitWebContext* context = webkit_web_context_get_default();
  // Registered before the load below, which could not be served without a handler for the scheme.
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (automated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  // is-controlled-by-automation can be set only during construction, hence g_object_new with
  // properties; the view returned for "create-web-view" must have it.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automated ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1205, 650);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  // Closing the window ends gtk_main, and with it the process.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(g_view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
