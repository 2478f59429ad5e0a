#include "platform/desktop/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/webview/descriptor.h"
#include "platform/webview/window.h"

namespace pq::platform {
namespace {

// The indicator library is optional at build time and loaded when the tray is made.
struct Indicator {
  using New = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(void* indicator, int status);
  using SetMenu = void (*)(void* indicator, GtkMenu* menu);
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

Result<Indicator> load_indicator() {
  static const char* const kLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                           "libayatana-appindicator3.so", "libappindicator3.so"};
  for (const char* name : kLibraries) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) continue;
    Indicator lib;
    lib.create = reinterpret_cast<Indicator::New>(dlsym(handle, "app_indicator_new"));
    lib.set_status = reinterpret_cast<Indicator::SetStatus>(dlsym(handle, "app_indicator_set_status"));
    lib.set_menu = reinterpret_cast<Indicator::SetMenu>(dlsym(handle, "app_indicator_set_menu"));
    if (lib.create && lib.set_status && lib.set_menu) return lib;
    dlclose(handle);
  }
  return fail("创建托盘失败: 无法加载 libayatana-appindicator3");
}

GdkPixbuf* default_icon() {
  const Descriptor& d = descriptor();
  if (d.icon_width > 0 && d.icon_height > 0 &&
      d.icon_rgba.size() == static_cast<size_t>(d.icon_width) * static_cast<size_t>(d.icon_height) * 4) {
    g_autoptr(GBytes) pixels = g_bytes_new_static(d.icon_rgba.data(), d.icon_rgba.size());
    return gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, d.icon_width, d.icon_height,
                                     d.icon_width * 4);
  }
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* found = nullptr;
  if (icons) found = GDK_PIXBUF(g_object_ref(icons->data));
  g_list_free(icons);
  if (!found) {
    if (GtkWindow* main = find_gtk_window(d.main_window_label())) {
      if (GdkPixbuf* icon = gtk_window_get_icon(main)) found = GDK_PIXBUF(g_object_ref(icon));
    }
  }
  return found;
}

// The indicator takes an icon name or a file path, so the picture goes to a file first.
std::string icon_file() {
  g_autoptr(GdkPixbuf) icon = default_icon();
  if (!icon) return "application-x-executable";
  g_autoptr(GdkPixbuf) sized = gdk_pixbuf_scale_simple(icon, 32, 32, GDK_INTERP_BILINEAR);
  const std::string path = std::string(g_get_user_runtime_dir()) + "/" + (g_get_prgname() ? g_get_prgname() : "app") +
                           "-tray-" + std::to_string(getpid()) + ".png";
  g_autoptr(GError) error = nullptr;
  if (!sized || !gdk_pixbuf_save(sized, path.c_str(), "png", &error, nullptr)) return "application-x-executable";
  return path;
}

struct Menu {
  std::vector<TrayEntry> entries;
  TrayChoice on_choice;
};

}  // namespace

Result<void> create_tray(std::vector<TrayEntry> entries, TrayChoice on_choice) {
  auto lib = load_indicator();
  if (!lib) return fail(lib.error());

  // Kept for the whole run, as the tray is.
  auto* kept = new Menu{std::move(entries), std::move(on_choice)};
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return fail("创建托盘失败: 无法创建菜单");
  for (const auto& entry : kept->entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) return fail("创建托盘失败: 无法创建菜单项");
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data(G_OBJECT(item), "pq-tray-id", const_cast<char*>(entry.id.c_str()));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pq-tray-id"));
                       auto* menu = static_cast<Menu*>(data);
                       if (menu->on_choice) menu->on_choice(id);
                     }),
                     kept);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);

  // The indicator asks for the session bus asynchronously and, when that answer comes
  // late, builds its watcher proxy without a connection and never registers. With the
  // bus already open the answer is at hand.
  g_autoptr(GError) bus_error = nullptr;
  static GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  (void)session;

  const std::string id = g_get_prgname() ? g_get_prgname() : "app";
  const std::string icon = icon_file();
  // The indicator publishes the application's name as its title (an empty title of its own
  // counts as none), and panels show that as the icon's tooltip; the tray has none. Without
  // a name set, the name would be the program's file name.
  if (g_strcmp0(g_get_application_name(), g_get_prgname()) == 0) g_set_application_name("");
  void* indicator = lib->create(id.c_str(), icon.c_str(), kCategoryApplicationStatus);
  if (!indicator) return fail("创建托盘失败: 无法创建托盘图标");
  lib->set_status(indicator, kStatusActive);
  lib->set_menu(indicator, GTK_MENU(menu));
  return {};
}

}  // namespace pq::platform
