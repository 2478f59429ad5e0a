// The constant record the shell presents the program from: identity, windows, embedded
// page files, service settings and the permission list. Built once before the event loop
// and read-only afterwards, so every thread may read it without a lock.
#pragma once

#include <cstddef>
#include <optional>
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
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool shadow = true;
  bool drag_drop = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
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
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> origins;
  std::vector<std::string> permissions;
};

// Limits the services apply to their arguments; "$APPDATA" and the like stand for the
// per-user folders of the identifier.
struct Scopes {
  std::vector<std::string> http_allow;
  std::vector<std::string> fs_allow;
  std::vector<std::string> fs_deny;
  std::vector<std::string> opener_allow;
  std::vector<std::string> asset_allow;
};

struct Descriptor {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string program_name;

  std::vector<WindowConfig> windows;

  std::optional<std::string> content_security_policy;
  bool inject_global_api = false;

  std::string page_scheme = "pq";
  std::string page_host = "localhost";
  std::string entry_page = "index.html";
  std::span<const PageFile> page_files;  // sorted by path

  std::vector<std::string> update_endpoints;
  std::string update_public_key;
  std::vector<std::string> url_schemes;

  std::vector<Capability> capabilities;
  Scopes scopes;

  std::span<const unsigned char> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;

  std::string page_origin() const { return page_scheme + "://" + page_host; }
};

// The descriptor the shell runs with; set once at start-up before any window exists.
void set_descriptor(Descriptor descriptor);
const Descriptor& descriptor();

}  // namespace pq::platform
