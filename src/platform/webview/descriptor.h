// The constant record the shell presents the program from: identity, windows, embedded
// page files, service settings and the permission list. Built once before the event loop
// and read-only afterwards, so every thread may read it without a lock.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace pq::platform {

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the embedded page's origin, or an absolute address
  std::string title;
  double width = 800;
  double height = 600;
  bool decorations = true;
  bool resizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Off: the view draws without accelerated compositing (only what changed is painted again,
  // but no backdrop filter is drawn) until the page asks for it.
  bool accelerated_compositing = true;
};

// One embedded page file, Brotli-compressed.
struct PageFile {
  const char* path;  // begins with "/"
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// Grants service command keys to windows for page origins. An origin pattern is an exact
// origin ("pq://localhost") or "https://*.<domain>" for every subdomain of the domain.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> origins;
  std::vector<std::string> permissions;
};

// Limits the services apply to their arguments. A path pattern is "$APPDATA" (the folder
// itself), "$APPDATA/*" (its direct entries) or "$APPDATA/**" (everything below it), where
// "$APPDATA", "$APPCONFIG", "$APPLOCALDATA", "$APPCACHE" and "$APPLOG" stand for the
// per-user folders of the identifier and may be followed by folders below them. An address
// pattern names a scheme: "https://*" or "mailto:*" allows every address of it. A pattern
// of any other form allows nothing.
struct Scopes {
  std::vector<std::string> fs_allow;      // plugin:fs commands
  std::vector<std::string> opener_allow;  // plugin:opener|open_url
  std::vector<std::string> asset_allow;   // the asset scheme
};

struct Descriptor {
  std::string product_name;
  std::string version;
  std::string identifier;

  std::vector<WindowConfig> windows;  // created in this order when the event loop starts

  std::string page_scheme = "pq";
  std::string page_host = "localhost";
  std::string entry_page = "index.html";
  std::span<const PageFile> page_files;  // sorted by path

  std::vector<std::string> url_schemes;

  std::vector<Capability> capabilities;
  Scopes scopes;

  std::span<const unsigned char> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;

  std::string page_origin() const { return page_scheme + "://" + page_host; }
  // The first window the shell creates; empty when there is none.
  std::string main_window_label() const { return windows.empty() ? std::string() : windows.front().label; }
};

// The descriptor the shell runs with; set once at start-up before any window exists.
void set_descriptor(Descriptor descriptor);
const Descriptor& descriptor();

}  // namespace pq::platform
