/*
 * Handles links that open the program through its own URL schemes. Incoming arguments are matched
 * against the known schemes; a matching link is recorded as the current one and then announced as
 * an event. Registration writes a handler entry in the user's applications folder, refreshes the
 * desktop database and makes the entry the default through xdg-mime. Removal and queries find that
 * entry by the same handler_entry_name(), so the name has to stay stable between calls. The
 * schemes, the current link and the product name share one mutex, which is not held while tools
 * run or events are emitted.
 */
#include "platform/desktop/deep_link.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/common/args.h"
#include "platform/common/environment.h"
#include "platform/common/programs.h"
#include "platform/common/user_folders.h"
#include "platform/webview/bridge.h"
#include "platform/webview/descriptor.h"
#include "platform/webview/events.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The mutex guards every field, since hand-overs arrive on the bus thread while commands read the
// same state.
struct State {
  std::mutex mutex;
  std::vector<std::string> schemes;
  std::optional<std::string> current;
  std::string product_name;  // the descriptor's when none is set
};

State& state() {
  static State instance;
  return instance;
}

// Returns a copy so that matching a link needs no lock.
std::vector<std::string> known_schemes() {
  std::lock_guard lock(state().mutex);
  return state().schemes;
}

// Where the system keeps its programs: a setting that changed PATH must not stop the
// registration at the next start.
constexpr const char* kSystemProgramFolders = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string tool_search_path() {
  std::string path = env_read("PATH").value_or("");
  // The user's folders come first, so their tools win over the system's. An empty PATH is not
  // joined, because a leading ":" would add the current folder to the search.
  return path.empty() ? kSystemProgramFolders : path + ":" + kSystemProgramFolders;
}

// The tool's absolute path; empty when the search path holds none.
std::string find_tool(const std::string& name, const std::string& search_path) {
  auto found = find_program(name, search_path);
  return found ? found->string() : std::string();
}

// The current environment with PATH replaced, for a tool's own child programs.
std::vector<std::string> tool_environment(const std::string& path) {
  std::vector<std::string> entries;
  for (auto& entry : env_snapshot()) {
    // The old PATH is dropped, not just followed by the new one, so the tool sees a single
    // definition.
    if (!entry.starts_with("PATH=")) entries.push_back(std::move(entry));
  }
  entries.push_back("PATH=" + path);
  return entries;
}

// Schemes as RFC 3986 allows them, so a protocol name can never be more than a MIME
// type suffix.
bool is_scheme_name(const std::string& s) {
  // "web+app" passes; "1app" and "a;b" do not. A ";" would split the entry's MimeType list in two.
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Runs a desktop tool found by find_tool with PATH set to path (the tools start programs
// of their own); its standard output goes to *out when asked for, else nowhere.
Result<void> spawn_tool(const std::string& name, const std::string& program, std::vector<std::string> args,
                        const std::string& path, std::string* out = nullptr) {
  // find_tool reports a missing tool as an empty path.
  if (program.empty()) return fail(name + ": 找不到该程序");
  std::vector<char*> raw{const_cast<char*>(program.c_str())};
  // These pointers, like those in envp below, refer to strings owned by args and environment,
  // which must stay alive and unchanged until the spawn returns.
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  auto environment = tool_environment(path);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autofree char* output = nullptr;
  gint status = 0;
  // No search flag is given, so program must already be a path. The call blocks until the tool
  // exits.
  if (!g_spawn_sync(nullptr, raw.data(), envp.data(), out ? G_SPAWN_DEFAULT : G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                    nullptr, out ? &output : nullptr, nullptr, &status, &error)) {
    return fail(name + ": " + error->message);
  }
  if (out) *out = output ? output : "";
  return {};
}

Result<void> run_tool(const std::string& name, const std::string& program, std::vector<std::string> args,
                      const std::string& path) {
  if (auto ran = spawn_tool(name, program, std::move(args), path); !ran)
    return fail("注册链接协议失败: " + ran.error());
  return {};
}

// The order matters: the folder must exist before the entry is written, and the entry must be in
// place before the database is rebuilt from it and xdg-mime names it as the default.
Result<void> register_scheme(const std::string& scheme, const SchemeRegistrationPlaces& places) {
  if (!is_scheme_name(scheme)) return fail("注册链接协议失败: 无效的协议名: " + scheme);
  if (!places.applications) return fail("注册链接协议失败: " + places.applications.error());
  const fs::path& dir = places.applications.value();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("注册链接协议失败: " + dir.string() + ": " + ec.message());
  const fs::path entry = dir / handler_entry_name();
  std::string product;
  {
    // Only the copy is made under the lock, which would otherwise be held while the tools run.
    std::lock_guard lock(state().mutex);
    product = state().product_name;
  }
  // The name set at run time comes first, then the descriptor's, then "app".
  if (product.empty()) product = descriptor().product_name.empty() ? "app" : descriptor().product_name;
  const std::string mime = "x-scheme-handler/" + scheme;
  // What the entry's Exec line starts: the AppImage file when the program runs from one.
  auto program = launched_program();
  const std::string exec = program ? program->string() : std::string();
  if (auto written = write_handler_entry(entry, product, exec, mime); !written) return written;
  // The tool takes the folder whose cache it rebuilds; given the entry file itself it
  // refuses and the cache goes stale.
  if (auto r = run_tool("update-desktop-database", places.update_desktop_database, {dir.string()}, places.path); !r) {
    return r;
  }
  // xdg-mime takes the entry's file name, not its full path.
  return run_tool("xdg-mime", places.xdg_mime, {"default", handler_entry_name(), mime}, places.path);
}

// Takes the scheme out of the entry's MimeType list and keeps the entry itself. A missing folder,
// file or list counts as success, as there is nothing to remove.
Result<void> unregister_scheme(const std::string& scheme) {
  if (!is_scheme_name(scheme)) return fail("注销链接协议失败: 无效的协议名: " + scheme);
  auto applications = user_applications_dir();
  if (!applications) return {};
  const fs::path& dir = applications.value();
  const fs::path entry = dir / handler_entry_name();
  const std::string mime = "x-scheme-handler/" + scheme;
  g_autoptr(GKeyFile) file = g_key_file_new();
  // The flags keep comments and translated keys, which would otherwise be lost when the file is
  // saved again.
  if (!g_key_file_load_from_file(file, entry.c_str(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                 nullptr)) {
    return {};
  }
  gsize count = 0;
  g_auto(GStrv) types = g_key_file_get_string_list(file, "Desktop Entry", "MimeType", &count, nullptr);
  if (!types) return {};
  std::vector<const char*> kept;
  for (gsize i = 0; i < count; ++i) {
    if (mime != types[i]) kept.push_back(types[i]);
  }
  // Nothing was filtered out, so the scheme was not listed and the file is left as it is. With two
  // types listed and one matching, one is kept and the file is rewritten.
  if (kept.size() == count) return {};
  g_key_file_set_string_list(file, "Desktop Entry", "MimeType", kept.data(), kept.size());
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_save_to_file(file, entry.c_str(), &error))
    return fail(std::string("注销链接协议失败: ") + error->message);
  // The entry is already saved by now, so a failed rebuild is ignored and does not turn the
  // removal into an error.
  const auto places = scheme_registration_places();
  (void)run_tool("update-desktop-database", places.update_desktop_database, {dir.string()}, places.path);
  return {};
}

// Asks xdg-mime for the scheme's default handler and compares the answer with this program's entry
// name. A scheme handled by another program is therefore false, as is an empty answer.
Result<bool> is_scheme_registered(const std::string& scheme) {
  if (!is_scheme_name(scheme)) return fail("查询链接协议失败: 无效的协议名: " + scheme);
  const std::string path = tool_search_path();
  std::string answer;
  if (auto ran = spawn_tool("xdg-mime", find_tool("xdg-mime", path), {"query", "default", "x-scheme-handler/" + scheme},
                            path, &answer);
      !ran) {
    return fail("查询链接协议失败: " + ran.error());
  }
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  return answer == handler_entry_name();
}

Result<std::string> protocol_arg(const std::string& command, const json& args) {
  return Args(command, args).text("protocol");
}

}  // namespace

// An empty name brings back the descriptor's product name.
void deep_link_set_product_name(std::string name) {
  std::lock_guard lock(state().mutex);
  state().product_name = std::move(name);
}

std::optional<std::string> deep_link_current() {
  std::lock_guard lock(state().mutex);
  return state().current;
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& schemes,
                                               const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  const std::string& text = args[1];
  // Only absolute URIs are valid here, so a plain file name is refused.
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  const char* scheme = g_uri_peek_scheme(text.c_str());
  if (!scheme) return std::nullopt;
  for (const auto& known : schemes) {
    // Schemes compare without regard to case, and the link is returned exactly as it was received.
    if (g_ascii_strcasecmp(known.c_str(), scheme) == 0) return text;
  }
  return std::nullopt;
}

Result<fs::path> user_applications_dir() {
  auto data = user_data_home();
  if (!data) return data;
  return data.value() / "applications";
}

// Named after the running program's own file, also when it runs from an AppImage.
std::string handler_entry_name() {
  auto exe = running_program();
  std::string name = exe ? exe->filename().string() : std::string(g_get_prgname() ? g_get_prgname() : "app");
  return name + "-handler.desktop";
}

Result<void> write_handler_entry(const fs::path& entry, const std::string& product_name, const std::string& exec_path,
                                 const std::string& mime_type) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  if (g_key_file_load_from_file(file, entry.c_str(), flags, nullptr)) {
    // A file without the main group is left alone and still reported as success.
    if (!g_key_file_has_group(file, "Desktop Entry")) return {};
    gsize count = 0;
    g_auto(GStrv) types = g_key_file_get_string_list(file, "Desktop Entry", "MimeType", &count, nullptr);
    for (gsize i = 0; types && i < count; ++i) {
      if (mime_type == types[i]) return {};
    }
    // The raw value is taken so the existing types go back exactly as written. Adding
    // "x-scheme-handler/b" to "x-scheme-handler/a;" gives
    // "x-scheme-handler/b;x-scheme-handler/a;".
    g_autofree char* raw = g_key_file_get_value(file, "Desktop Entry", "MimeType", nullptr);
    std::string listed = raw ? raw : "";
    std::string value = listed.empty() ? mime_type : mime_type + ";" + listed;
    g_key_file_set_value(file, "Desktop Entry", "MimeType", value.c_str());
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_save_to_file(file, entry.c_str(), &error)) {
      return fail("注册链接协议失败: " + entry.string() + ": " + error->message);
    }
    return {};
  }
  // Reached when no entry could be loaded. The launcher replaces %u with the clicked link, which
  // yields the two-item argument list deep_link_from_args expects.
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + product_name + "\nExec=" + exec_path +
                           " %u\nTerminal=false\nMimeType=" + mime_type + "\nNoDisplay=true";
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents(entry.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    return fail("注册链接协议失败: " + entry.string() + ": " + error->message);
  }
  return {};
}

void deep_link_init(const std::vector<std::string>& schemes, const std::vector<std::string>& args) {
  {
    // The schemes must be stored before the arguments are handled, which reads them back. The
    // block releases the mutex first, as it is not recursive and would deadlock.
    std::lock_guard lock(state().mutex);
    state().schemes = schemes;
  }
  deep_link_handle_args(args);
}

void deep_link_handle_args(const std::vector<std::string>& args) {
  auto link = deep_link_from_args(known_schemes(), args);
  if (!link) return;
  {
    // Recording before emitting means a listener that asks for the current link gets this one, and
    // releasing the lock first lets that call go through.
    std::lock_guard lock(state().mutex);
    state().current = *link;
  }
  (void)emit("deep-link://new-url", json::array({*link}));
}

SchemeRegistrationPlaces scheme_registration_places() {
  // The same search path serves to find the tools and later to run them.
  std::string path = tool_search_path();
  return {user_applications_dir(), find_tool("update-desktop-database", path), find_tool("xdg-mime", path), path};
}

Result<void> deep_link_register(const std::string& scheme) {
  return register_scheme(scheme, scheme_registration_places());
}

Result<void> deep_link_register(const std::string& scheme, const SchemeRegistrationPlaces& places) {
  return register_scheme(scheme, places);
}

void register_deep_link_service() {
  // Replies with a one-element array, the same shape as the event's payload, or null when no link
  // has been recorded.
  register_service_command("plugin:deep-link|get_current", [](const CallContext&, const json&, Reply reply) {
    auto link = deep_link_current();
    reply(link ? json::array({*link}) : json(nullptr));
  });
  register_service_command("plugin:deep-link|is_registered", [](const CallContext&, const json& args, Reply reply) {
    auto protocol = protocol_arg("is_registered", args);
    if (!protocol) return reply(fail(protocol.error()));
    auto registered = is_scheme_registered(protocol.value());
    if (!registered) return reply(fail(registered.error()));
    reply(json(registered.value()));
  });
  register_service_command("plugin:deep-link|register", [](const CallContext&, const json& args, Reply reply) {
    auto protocol = protocol_arg("register", args);
    if (!protocol) return reply(fail(protocol.error()));
    auto done = deep_link_register(protocol.value());
    if (!done) return reply(fail(done.error()));
    reply(json(nullptr));
  });
  register_service_command("plugin:deep-link|unregister", [](const CallContext&, const json& args, Reply reply) {
    auto protocol = protocol_arg("unregister", args);
    if (!protocol) return reply(fail(protocol.error()));
    auto done = unregister_scheme(protocol.value());
    if (!done) return reply(fail(done.error()));
    reply(json(nullptr));
  });
}

}  // namespace pq::platform
