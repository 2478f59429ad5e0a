/*
 * Assembles the one value that describes the application to the platform layer: its identity, its
 * window, the embedded page, what the page may call and reach, and the icon. build_descriptor
 * fills it field by field, taking trusted hosts from the default endpoints and the page and icon
 * from the generated tables. permission_keys flattens a table of services and commands into the
 * key strings that the single capability carries. run_descriptor_thread stores the finished value
 * in memory the caller provides, so that memory must stay valid, and be left unread, until the
 * thread has ended.
 */
#include "descriptor/descriptor.h"

#include "descriptor/embedded.h"
#include "shell/config.h"
#include "shell/endpoints.h"
#include "shell/version.h"

namespace pq::descriptor {
namespace {

// One service and the commands granted under it. The pointers refer to string literals, so nothing
// here owns or frees text.
struct ServiceKeys {
  const char* service;
  std::vector<const char*> commands;
};

// Joins each service with each of its commands, in table order and without removing duplicates:
// "dialog" with "ask" becomes "plugin:dialog|ask".
std::vector<std::string> permission_keys() {
  // A name added here is granted to both windows and all three origins of the capability in
  // build_descriptor, as there is one list for all of them. The "scope-" entries of "fs" pass
  // through the same loop and get the same prefix, for example "plugin:fs|scope-app-index".
  const std::vector<ServiceKeys> services = {
      {"app", {"identifier", "name", "version", "shell_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file",
        "create",
        "exists",
        "fstat",
        "ftruncate",
        "lstat",
        "mkdir",
        "open",
        "read",
        "read_dir",
        "read_file",
        "read_text_file",
        "read_text_file_lines",
        "read_text_file_lines_next",
        "remove",
        "rename",
        "seek",
        "stat",
        "truncate",
        "unwatch",
        "watch",
        "write",
        "write_file",
        "write_text_file",
        "scope-app-index",
        "scope-app-recursive"}},
      {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "is_accelerated_compositing",
        "set_accelerated_compositing", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title",
        "center",
        "close",
        "create",
        "hide",
        "internal_toggle_maximize",
        "maximize",
        "minimize",
        "set_always_on_top",
        "set_effects",
        "set_focus",
        "show",
        "start_dragging",
        "unmaximize"}},
  };
  std::vector<std::string> keys;
  for (const auto& s : services) {
    // The prefix is made a std::string first because two C strings cannot be joined with +.
    for (const char* command : s.commands) keys.push_back(std::string("plugin:") + s.service + "|" + command);
  }
  return keys;
}

}  // namespace

platform::Descriptor build_descriptor() {
  platform::Descriptor d;
  d.product_name = "Pelimor-Qel";
  d.version = shell::kQelVersion;
  d.identifier = shell::kAppIdentifier;

  platform::WindowConfig main;
  // The capability below names its windows by label, so renaming this one without changing it
  // there would leave the window without its permissions.
  main.label = "main";
  main.url = "index.html";
  main.title = "Pelimor Qel";
  // The bare window in bench/bare uses the same 1205 x 650 size, also undecorated; change both
  // together to keep the comparison fair.
  main.width = 1205;
  main.height = 650;
  main.decorations = false;
  // The page asks for compositing while it shows a background picture, which its blurs need.
  main.accelerated_compositing = false;
  // Stores a copy, so later changes to main would not reach the descriptor.
  d.windows.push_back(main);

  // The shell sets no content security policy: the page fetches from the service's hosts
  // and shows their pictures directly.
  d.scopes.asset_allow = {"$APPDATA/backgrounds/*"};

  // Scheme and host are filled in before page_origin() is called for the capability below.
  d.page_scheme = "pq";
  d.page_host = "localhost";
  // The same file name as the main window's url; keep the two equal.
  d.entry_page = "index.html";
  d.page_files = embedded_page_files();

  d.url_schemes = {"pelimor"};

  // The trusted hosts are the service-hosts record's compiled-in defaults.
  const std::string subdomains = "https://*." + shell::default_endpoint("service_domain");
  const std::string dev_api = shell::default_endpoint("dev_api");
  // One capability: the window labels, then the origins, then the permission keys. An origin
  // missing from the second list is not covered by this grant, even when it is loaded in a listed
  // window.
  d.capabilities.push_back(
      platform::Capability{{"main", "oauth-login"}, {d.page_origin(), subdomains, dev_api}, permission_keys()});
  for (const char* folder : {"$APPDATA", "$APPCONFIG", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
    d.scopes.fs_allow.push_back(folder);
    d.scopes.fs_allow.push_back(std::string(folder) + "/*");
  }
  // The data folder alone also gets a "**" pattern, making eleven entries in total.
  d.scopes.fs_allow.push_back("$APPDATA/**");
  // Only these four address forms are listed; a "file:" address, for example, matches none of
  // them.
  d.scopes.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};

  // Width and height must describe the same pixels as this table: 32 x 32 at four bytes each is
  // 4096 bytes.
  d.icon_rgba = default_icon_rgba();
  d.icon_width = 32;
  d.icon_height = 32;
  return d;
}

platform::Descriptor* run_descriptor_thread(platform::Descriptor* place) {
  *place = build_descriptor();
  return place;
}

}  // namespace pq::descriptor
