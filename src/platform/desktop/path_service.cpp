/*
 * Finds the user's and the application's folders and joins path texts for the page. The base
 * folders come from the home helpers and from GLib; app_dirs puts the identifier below them, and
 * resolve_directory maps the page's folder names to the results. join_paths works on the text
 * alone and does not look at the disk, so links play no part in it.
 */
#include "platform/desktop/path_service.h"

#include <glib.h>

#include <map>
#include <string_view>

#include "platform/common/args.h"
#include "platform/webview/bridge.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<fs::path> special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

}  // namespace

Result<fs::path> user_download_dir() {
  auto home = user_home();
  // Home serves both as the comparison and as the base of the fallback, so without it there is no
  // result, even if a download folder is configured.
  if (!home) return home;
  // GLib falls back to the home folder when no download folder is configured; files
  // should not land there.
  auto dir = special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && fs::path(*dir).lexically_normal() != home->lexically_normal()) return *dir;
  return home.value() / "Downloads";
}

Result<AppDirs> app_dirs(const std::string& identifier) {
  auto data = user_data_home();
  if (!data) return fail(data.error());
  auto config = user_config_home();
  if (!config) return fail(config.error());
  auto cache = user_cache_home();
  if (!cache) return fail(cache.error());
  AppDirs dirs;
  dirs.data = data.value() / identifier;
  dirs.config = config.value() / identifier;
  // Local data and data are the same folder, and the logs lie inside it, so a scope rule for
  // everything below the data folder covers the logs too.
  dirs.local_data = dirs.data;
  dirs.cache = cache.value() / identifier;
  dirs.log = dirs.data / "logs";
  return dirs;
}

Result<fs::path> resolve_directory(const std::string& identifier, const std::string& name) {
  // Taking a pointer to member lets app_dirs run only for the App names; "Temp", for example,
  // needs none of those folders.
  auto app = [&identifier](fs::path AppDirs::*folder) -> Result<fs::path> {
    auto dirs = app_dirs(identifier);
    if (!dirs) return fail(dirs.error());
    return dirs.value().*folder;
  };
  auto special = [](GUserDirectory which) -> Result<fs::path> {
    // An unset folder is an error here, unlike "Download", which falls back to a folder under
    // home.
    if (auto dir = special_dir(which)) return *dir;
    return fail("未知的目录: 未设置");
  };
  if (name == "AppData") return app(&AppDirs::data);
  if (name == "AppConfig") return app(&AppDirs::config);
  if (name == "AppLocalData") return app(&AppDirs::local_data);
  if (name == "AppCache") return app(&AppDirs::cache);
  if (name == "AppLog") return app(&AppDirs::log);
  if (name == "Home") return user_home();
  if (name == "Data" || name == "LocalData") return user_data_home();
  if (name == "Config") return user_config_home();
  if (name == "Cache") return user_cache_home();
  if (name == "Temp") return fs::path(g_get_tmp_dir());
  if (name == "Download") return user_download_dir();
  if (name == "Picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "Document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "Audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "Video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "Public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Template") return special(G_USER_DIRECTORY_TEMPLATES);
  return fail("未知的目录: " + name);
}

// One pass over the parts' names, so the work grows with the text, never with its square:
// ".." takes back the name before it and stops at the root of an absolute path.
std::string join_paths(const std::vector<std::string>& parts) {
  bool absolute = false, started = false;
  // The views point into the strings of parts, so names are copied only when the text is built.
  std::vector<std::string_view> kept;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // The first part that is not empty decides whether the result is absolute, so "a" and "/b"
    // give "a/b".
    if (!started) absolute = part.front() == '/';
    started = true;
    std::string_view rest = part;
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string_view name = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (name.empty() || name == ".") continue;
      if (name == "..") {
        // "/a" and "../b" give "/b", because "a" is taken back. A kept ".." cannot be taken back,
        // so "a", "..", "..", "b" give "../b".
        if (!kept.empty() && kept.back() != "..") {
          kept.pop_back();
          continue;
        }
        // Nothing lies above the root, so the ".." is dropped. In a relative path it must stay,
        // since it leads out of the starting folder.
        if (absolute) continue;
      }
      kept.push_back(name);
    }
  }
  std::string text = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) text += '/';
    text += kept[i];
  }
  // A relative path with nothing left, such as "a" and "..", means the current folder; an absolute
  // one still has its "/".
  return text.empty() ? "." : text;
}

void register_path_service(const std::string& identifier) {
  register_service_command("plugin:path|resolve_directory",
                           [identifier](const CallContext&, const json& args, Reply reply) {
                             auto directory = Args("resolve_directory", args).text("directory");
                             if (!directory) return reply(fail(directory.error()));
                             auto dir = resolve_directory(identifier, directory.value());
                             if (!dir) return reply(fail(dir.error()));
                             reply(json(dir.value().string()));
                           });
  register_service_command("plugin:path|join", [](const CallContext&, const json& args, Reply reply) {
    auto parts = Args("join", args).text_list("paths");
    if (!parts) return reply(fail(parts.error()));
    reply(json(join_paths(parts.value())));
  });
}

}  // namespace pq::platform
