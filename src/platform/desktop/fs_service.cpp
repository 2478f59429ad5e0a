/*
 * Carries out the page's mkdir, write_file and remove commands and chooses where downloads are
 * stored. Each command builds the scope from the descriptor's patterns, then check_fs_scope
 * resolves the page's path to a real one and compares it with the rules. The operations act on
 * that returned path and not on the page's text, so check and action concern the same place.
 * Failures travel as Result values, which the handlers turn into replies. Downloads use no scope;
 * they take a file name from the page and the folder from the user's settings.
 */
#include "platform/desktop/fs_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/common/args.h"
#include "platform/common/base64.h"
#include "platform/common/files.h"
#include "platform/webview/bridge.h"
#include "platform/webview/descriptor.h"
#include "platform/webview/web_context.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRefused = "文件访问被拒绝: 路径不在允许范围内: ";

// Real path of an existing prefix plus the missing rest. Every existing component,
// dangling links included, goes through realpath, so nothing below can be a link.
Result<fs::path> resolve_real(const fs::path& normal) {
  // For "/srv/a/new/f" where only "/srv/a" exists, existing ends as "/srv/a" and rest as "new/f".
  // The first is made free of links and the rest is put back behind it.
  fs::path existing;
  fs::path rest;
  bool missing = false;
  for (const auto& part : normal) {
    if (missing) {
      rest /= part;
      continue;
    }
    fs::path next = existing / part;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. canonical then
    // fails on it, and the path is refused instead of passing as a new name.
    auto status = fs::symlink_status(next, ec);
    if (ec || status.type() == fs::file_type::not_found) {
      missing = true;
      rest /= part;
    } else {
      existing = next;
    }
  }
  std::error_code ec;
  fs::path real = fs::canonical(existing, ec);
  if (ec) return fail(ec.message());
  // Joining an empty rest would leave a trailing separator; parent_path() would then give the
  // folder itself, and an Entries rule would match its own folder.
  return rest.empty() ? real : real / rest;
}

// A scope folder that does not exist yet has no canonical path. Its normalized text is used then,
// so creating that folder can still match its rule.
fs::path real_or_normal(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  return ec ? p.lexically_normal() : real;
}

// Compares whole components, so "/data/app2" is not below "/data/app". A path equal to root counts
// as below it.
bool is_below(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<fs::path> resolved_target(const std::string& path, LastLink last) {
  // A NUL would end the path early in system calls, and a relative path would depend on the
  // working directory, so both are refused.
  if (path.empty() || path.find('\0') != std::string::npos || !fs::path(path).is_absolute()) {
    return fail(kRefused + path);
  }
  fs::path normal = fs::path(path).lexically_normal();
  // Normalizing keeps a trailing slash, which would make filename() empty: "/a/b/../c/" becomes
  // "/a/c/" and, after the loop, "/a/c". The root keeps its slash.
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  normal = text;
  // Only the parent's links are resolved and the last name is put back as it was. The root has no
  // last name, so it takes the full resolution below.
  if (last == LastLink::Keep && normal.has_parent_path() && normal != normal.root_path()) {
    auto parent = resolve_real(normal.parent_path());
    if (!parent) return fail(kRefused + path);
    return parent.value() / normal.filename();
  }
  auto real = resolve_real(normal);
  if (!real) return fail(kRefused + path);
  return real.value();
}

Result<std::string> text_arg(const std::string& command, const json& args, const char* key) {
  return Args(command, args).text(key);
}

bool recursive_option(const json& args) {
  if (!args.is_object() || !args.contains("options") || !args["options"].is_object()) return false;
  const auto& options = args["options"];
  return options.contains("recursive") && options["recursive"].is_boolean() && options["recursive"].get<bool>();
}

std::optional<fs::path> app_folder(std::string_view placeholder, const AppDirs& dirs) {
  if (placeholder == "$APPDATA") return dirs.data;
  if (placeholder == "$APPCONFIG") return dirs.config;
  if (placeholder == "$APPLOCALDATA") return dirs.local_data;
  if (placeholder == "$APPCACHE") return dirs.cache;
  if (placeholder == "$APPLOG") return dirs.log;
  return std::nullopt;
}

// "<folder>", "<folder>/*" or "<folder>/**", where the folder is a placeholder, perhaps
// followed by plain names of folders below it.
std::optional<FsScope::Rule> scope_rule(std::string_view pattern, const AppDirs& dirs) {
  auto reach = FsScope::Reach::Itself;
  if (pattern.ends_with("/**")) {
    reach = FsScope::Reach::Below;
    pattern.remove_suffix(3);
  } else if (pattern.ends_with("/*")) {
    reach = FsScope::Reach::Entries;
    pattern.remove_suffix(2);
  }
  const auto slash = pattern.find('/');
  auto folder = app_folder(pattern.substr(0, slash), dirs);
  if (!folder || folder->empty()) return std::nullopt;
  if (slash != std::string_view::npos) {
    for (const auto& name : fs::path(pattern.substr(slash + 1))) {
      const std::string text = name.string();
      // "$APPDATA/../x" would climb out of the folder, and a wildcard in the middle fits none of
      // the three reaches, so such patterns add no rule.
      if (text.empty() || text == "." || text == ".." || text.find_first_of("*?[") != std::string::npos) {
        return std::nullopt;
      }
      *folder /= name;
    }
  }
  return FsScope::Rule{*folder, reach};
}

// Keeps the last component of the suggestion, so "../../x.txt" becomes "x.txt". Without a usable
// name, as in "", "a/" or "..", the result is "download".
std::string safe_file_name(const std::string& suggested) {
  std::string name = fs::path(suggested).filename().string();
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

}  // namespace

FsScope fs_scope_for(const std::vector<std::string>& patterns, const AppDirs& dirs) {
  FsScope scope;
  for (const auto& pattern : patterns) {
    if (auto rule = scope_rule(pattern, dirs)) scope.rules.push_back(*rule);
  }
  return scope;
}

FsScope fs_scope_for(const std::vector<std::string>& patterns, const std::string& identifier) {
  auto dirs = app_dirs(identifier);
  return dirs ? fs_scope_for(patterns, dirs.value()) : FsScope{};
}

Result<fs::path> check_fs_scope(const FsScope& scope, const std::string& path, LastLink last) {
  auto target = resolved_target(path, last);
  if (!target) return target;
  const fs::path& real = target.value();
  for (const auto& rule : scope.rules) {
    // Both sides must be free of links: if the home folder is reached through a link, the real
    // target would not match the rule's own text.
    const fs::path root = real_or_normal(rule.folder);
    // For the folder "/d", Itself accepts "/d" alone, Entries accepts "/d/x" but neither "/d" nor
    // "/d/x/y", and Below accepts all three.
    const bool inside = rule.reach == FsScope::Reach::Itself    ? real == root
                        : rule.reach == FsScope::Reach::Entries ? real.parent_path() == root
                                                                : is_below(real, root);
    if (inside) return real;
  }
  return fail(kRefused + path);
}

Result<void> fs_mkdir(const FsScope& scope, const std::string& path, bool recursive) {
  auto target = check_fs_scope(scope, path);
  if (!target) return fail(target.error());
  std::error_code ec;
  // create_directory returns false without an error when the directory exists, so that case is
  // turned into file_exists. The recursive form treats an existing directory as success.
  if (recursive) {
    fs::create_directories(target.value(), ec);
  } else if (!fs::create_directory(target.value(), ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return fail("创建目录失败: " + path + ": " + ec.message());
  return {};
}

Result<void> fs_write_file(const FsScope& scope, const std::string& path, const std::string& bytes) {
  // The last link is followed here, so writing through a link replaces the file it points to and
  // leaves the link in place.
  auto target = check_fs_scope(scope, path);
  if (!target) return fail(target.error());
  auto failed = [&path](const std::string& cause) { return fail("写入文件失败: " + path + ": " + cause); };
  // Only a regular file is replaced, and nothing is opened at the name: a FIFO there would
  // hold the caller until a reader came.
  mode_t keep_mode = 0;
  if (struct stat st; ::lstat(target.value().c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return failed("不是普通文件");
    keep_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return failed(std::strerror(errno));
  }
  // Whole or not at all: the bytes go to a new file beside it, which replaces it once written.
  fs::path temp;
  UniqueFd file = create_temporary(target.value(), 0644, temp);
  if (!file) return failed(std::strerror(errno));
  if (auto replaced = replace_with(std::move(file), temp, target.value(), bytes, keep_mode); !replaced) {
    return failed(replaced.error());
  }
  return {};
}

Result<void> fs_remove(const FsScope& scope, const std::string& path, bool recursive) {
  auto target = check_fs_scope(scope, path, LastLink::Keep);
  if (!target) return fail(target.error());
  std::error_code ec;
  auto status = fs::symlink_status(target.value(), ec);
  // fs::remove and fs::remove_all do not report a missing path as an error, so it is tested first.
  if (ec || status.type() == fs::file_type::not_found) {
    return fail("删除失败: " + path + ": " + std::strerror(ENOENT));
  }
  // The status is that of the entry itself, so a link to a directory takes the plain remove and
  // its target stays. Without recursive, a directory that is not empty gives an error.
  if (status.type() == fs::file_type::directory && recursive) {
    fs::remove_all(target.value(), ec);
  } else {
    fs::remove(target.value(), ec);
  }
  if (ec) return fail("删除失败: " + path + ": " + ec.message());
  return {};
}

fs::path unique_download_path(const fs::path& folder, const std::string& suggested) {
  const fs::path name = safe_file_name(suggested);
  // Only the last extension is split off, so a taken "a.tar.gz" yields "a.tar (1).gz".
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  fs::path candidate = folder / name;
  std::error_code ec;
  // A dangling link counts as taken because it is not followed. A status that cannot be read
  // counts as free, which keeps the loop from running on.
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
  }
  return candidate;
}

void register_fs_service(const std::string& identifier) {
  // The identifier is captured by value because the handlers outlive this call. The scope is
  // rebuilt for each request, so it follows the folders as they are then.
  auto scope = [identifier] { return fs_scope_for(descriptor().scopes.fs_allow, identifier); };
  register_service_command("plugin:fs|mkdir", [scope](const CallContext&, const json& args, Reply reply) {
    auto path = text_arg("mkdir", args, "path");
    if (!path) return reply(fail(path.error()));
    auto done = fs_mkdir(scope(), path.value(), recursive_option(args));
    reply(done ? Result<json>(json(nullptr)) : Result<json>(fail(done.error())));
  });
  register_service_command("plugin:fs|write_file", [scope](const CallContext&, const json& args, Reply reply) {
    auto path = text_arg("write_file", args, "path");
    if (!path) return reply(fail(path.error()));
    auto data = text_arg("write_file", args, "data");
    if (!data) return reply(fail(data.error()));
    auto bytes = base64_decode(data.value(), Base64::Standard, true);
    if (!bytes) return reply(fail("写入文件失败: 数据不是有效的 Base64"));
    auto done = fs_write_file(scope(), path.value(), *bytes);
    reply(done ? Result<json>(json(nullptr)) : Result<json>(fail(done.error())));
  });
  register_service_command("plugin:fs|remove", [scope](const CallContext&, const json& args, Reply reply) {
    auto path = text_arg("remove", args, "path");
    if (!path) return reply(fail(path.error()));
    auto done = fs_remove(scope(), path.value(), recursive_option(args));
    reply(done ? Result<json>(json(nullptr)) : Result<json>(fail(done.error())));
  });
}

void register_download_handler() {
  on_web_context([](WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download) {
                       // The free name is found before WebKit creates the file. With overwriting
                       // off, a file that appears in between is not replaced.
                       webkit_download_set_allow_overwrite(download, FALSE);
                       g_signal_connect(download, "decide-destination",
                                        G_CALLBACK(+[](WebKitDownload* download, const char* suggested) -> gboolean {
                                          auto found = user_download_dir();
                                          if (!found) {
                                            // Returning TRUE after the cancel marks the signal as
                                            // handled, so WebKit does not choose a destination
                                            // itself.
                                            webkit_download_cancel(download);
                                            return TRUE;
                                          }
                                          const fs::path& folder = found.value();
                                          std::error_code ec;
                                          fs::create_directories(folder, ec);
                                          const fs::path target =
                                              unique_download_path(folder, suggested ? suggested : "");
                                          g_autofree char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
                                          if (!uri) return FALSE;
                                          webkit_download_set_destination(download, uri);
                                          return TRUE;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  });
}

}  // namespace pq::platform
