// The page's shell services as the bridge routes them, with the launcher's real
// permission list.
#include <gtest/gtest.h>

#include <optional>

#include "descriptor/descriptor.h"
#include "platform/desktop/asset_scheme.h"
#include "platform/desktop/autostart_service.h"
#include "platform/desktop/deep_link.h"
#include "platform/desktop/dialog.h"
#include "platform/desktop/fs_service.h"
#include "platform/desktop/notification.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/path_service.h"
#include "platform/webview/bridge_router.h"
#include "support.h"

namespace {

using namespace desktop_test;
using nlohmann::json;

// Sends commands through the bridge as a page would, with a chosen window and origin, and checks
// both the reply and what has changed on disk. The services are registered once for the whole
// suite, while each test gets a new home folder through environment variables set before it runs.
// The descriptor is shared by the process, so the test that replaces it puts the launcher's own
// back at the end. Two further tests skip the bridge and try path joining and address patterns
// directly.
constexpr const char* kId = "com.pm-qel.app";

class Services : public ::testing::Test {
 protected:
  // Registration is process-wide, so it happens once here and not before each test. The descriptor
  // comes first, since it holds the scopes and permissions that the commands are checked against.
  static void SetUpTestSuite() {
    pq::platform::set_descriptor(pq::descriptor::build_descriptor());
    pq::platform::register_deep_link_service();
    pq::platform::register_path_service(kId);
    pq::platform::register_fs_service(kId);
    pq::platform::register_opener_service();
    pq::platform::register_notification_service("Pelimor-Qel");
    pq::platform::register_dialog_service();
    pq::platform::configure_autostart("Pelimor-Qel", {"--autostart"});
    pq::platform::register_autostart_service();
  }

  // The folders change with each test although the services stay registered, so the expected paths
  // hold only if the services look these variables up when called.
  void SetUp() override {
    env.set("HOME", home.path().string());
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    env.set("XDG_CACHE_HOME", (home.path() / "cache").string());
  }

  static pq::Result<json> call(const std::string& key, const json& args, const std::string& window = "main",
                               const std::string& origin = "pq://localhost") {
    std::optional<pq::Result<json>> got;
    pq::platform::CallContext context{window, origin, origin == "pq://localhost"};
    pq::platform::route_call(context, key, args,
                             pq::platform::make_reply([&](pq::Result<json> result) { got.emplace(result); }));
    if (!got) return pq::fail("no answer");
    return *got;
  }

  // The folder that AppData resolves to. It does not exist until a test or command creates it.
  fs::path app_data() const { return home.path() / "data" / kId; }

  TempDir home{"pq-desktop"};
  ScopedEnv env;
};

TEST_F(Services, OtherOriginsReachNoneOfTheServices) {
  // The arguments are well formed, so a refusal must come from the permission check and not from a
  // bad argument.
  const std::vector<std::pair<std::string, json>> calls = {
      {"plugin:deep-link|get_current", json::object()},
      {"plugin:deep-link|register", {{"protocol", "pelimor"}}},
      {"plugin:fs|write_file", {{"path", (app_data() / "x").string()}, {"data", "eA=="}}},
      {"plugin:fs|mkdir", {{"path", (app_data() / "d").string()}}},
      {"plugin:fs|remove", {{"path", app_data().string()}}},
      {"plugin:path|resolve_directory", {{"directory", "AppData"}}},
      {"plugin:opener|open_url", {{"url", "https://example.com"}}},
      {"plugin:notification|notify", {{"title", "t"}, {"body", "b"}}},
      {"plugin:autostart|enable", json::object()},
      {"plugin:dialog|message", {{"message", "m"}}},
  };
  // Three origins, two windows and ten commands make 60 calls, and the window name main must not
  // help a foreign origin.
  for (const auto& origin : {"http://127.0.0.1:8123", "https://evil.example", "null"}) {
    for (const auto& window : {"main", "oauth-login"}) {
      for (const auto& [key, args] : calls) {
        auto answer = call(key, args, window, origin);
        // Stops the test on a success, because error() is read from the answer next.
        ASSERT_FALSE(answer.ok()) << key << " from " << origin;
        EXPECT_NE(answer.error().find("not allowed"), std::string::npos) << answer.error();
      }
    }
  }
  // The folders were absent at the start, so their absence now shows that no refused command did
  // part of its work first.
  EXPECT_FALSE(fs::exists(app_data()));
  EXPECT_FALSE(fs::exists(home.path() / "config" / "autostart"));
  EXPECT_FALSE(fs::exists(home.path() / "data" / "applications"));
}

TEST_F(Services, PathsResolveIntoThePerUserFoldersAndJoin) {
  // AppData and AppLocalData share one folder, and the logs lie inside it. The configuration
  // folder is new and names no download folder, so Downloads under the home folder is expected.
  const std::vector<std::pair<std::string, fs::path>> dirs = {
      {"AppData", app_data()},
      {"AppLocalData", app_data()},
      {"AppConfig", home.path() / "config" / kId},
      {"AppCache", home.path() / "cache" / kId},
      {"AppLog", app_data() / "logs"},
      {"Home", home.path()},
      {"Download", home.path() / "Downloads"},
  };
  for (const auto& [name, expected] : dirs) {
    auto answer = call("plugin:path|resolve_directory", {{"directory", name}});
    ASSERT_TRUE(answer.ok()) << name << ": " << answer.error();
    EXPECT_EQ(answer.value(), expected.string()) << name;
  }
  // An unknown folder name and a missing argument are both errors, not a fallback to some default
  // folder.
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "Elsewhere"}}).ok());
  EXPECT_FALSE(call("plugin:path|resolve_directory", json::object()).ok());

  EXPECT_EQ(call("plugin:path|join", {{"paths", {app_data().string(), "backgrounds", "a.png"}}}).value(),
            (app_data() / "backgrounds" / "a.png").string());
  // "../c" takes back b and gives /a/c, the empty part is skipped, and "./d" adds d.
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a/b/", "../c", "", "./d"}}}).value(), "/a/c/d");
  // A part that is not text fails the whole call.
  EXPECT_FALSE(call("plugin:path|join", {{"paths", {"a", 1}}}).ok());
}

TEST(PathJoin, NormalisesTheJoinedText) {
  // An empty result becomes ".". A relative path keeps a ".." that has no name left to cancel, so
  // a, .., .. gives "..", while an absolute path stops at the root, so "/", "..", "../x" gives /x.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "."},
      {{"", ""}, "."},
      {{"a", "../b"}, "b"},
      {{"a", "..", ".."}, ".."},
      {{"../a", "./b/"}, "../a/b"},
      {{"/a/b/", "../c", "", "./d"}, "/a/c/d"},
      {{"/", "..", "../x"}, "/x"},
      {{"//a//b", "."}, "/a/b"},
      {{"a", "/b"}, "a/b"},  // a later part that begins with "/" does not start over
      {{"a/b", "../.."}, "."},
      {{"..."}, "..."},
  };
  for (const auto& [parts, joined] : cases) EXPECT_EQ(pq::platform::join_paths(parts), joined) << parts.size();

  // Many parts, as a page may send: every seventh takes one name back.
  std::vector<std::string> many;
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    // With i from 0 to 6, p0 to p5 are added and the ".." at 6 takes p5 back, so each group of
    // seven leaves five names.
    if (i % 7 == 6) {
      many.push_back("..");
      // Cuts at the last slash, which removes the newest name. There is always one to remove,
      // because six names come before each "..".
      expected.resize(expected.rfind('/'));
    } else {
      many.push_back("p" + std::to_string(i));
      expected += "/p" + std::to_string(i);
    }
  }
  // The expected text was built with a slash before each name, but the first part is relative, so
  // the leading slash is dropped.
  EXPECT_EQ(pq::platform::join_paths(many), expected.substr(1));
}

TEST_F(Services, BackgroundJourneyWritesAndRemovesInsideTheDataFolder) {
  const auto folder = app_data() / "backgrounds";
  // Neither the data folder nor its parents exist in the new home, so mkdir needs the recursive
  // option.
  ASSERT_TRUE(call("plugin:fs|mkdir", {{"path", folder.string()}, {"options", {{"recursive", true}}}}).ok());
  // "hello" in Base64.
  ASSERT_TRUE(call("plugin:fs|write_file", {{"path", (folder / "u_pic.png").string()}, {"data", "aGVsbG8="}}).ok());
  EXPECT_EQ(read_file(folder / "u_pic.png"), "hello");
  // Data that does not decode must fail without leaving an empty or partial file, which the next
  // check confirms.
  auto bad = call("plugin:fs|write_file", {{"path", (folder / "v.png").string()}, {"data", "not base64!"}});
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(fs::exists(folder / "v.png"));
  ASSERT_TRUE(call("plugin:fs|remove", {{"path", (folder / "u_pic.png").string()}}).ok());
  EXPECT_FALSE(fs::exists(folder / "u_pic.png"));
  // Removing a file that is already gone is an error, not a silent success.
  EXPECT_FALSE(call("plugin:fs|remove", {{"path", (folder / "u_pic.png").string()}}).ok());
}

TEST_F(Services, FileCommandsRefuseOutsideAndTouchNothing) {
  TempDir outside{"pq-desktop"};
  write_file(outside.path() / "keep.txt", "original");
  fs::create_directories(app_data());
  // The link lies inside the allowed folder but leads out of it, so a check of the path text alone
  // would let link/keep.txt through.
  fs::create_symlink(outside.path(), app_data() / "link");
  const std::string escape = (app_data() / ".." / ".." / ".." / fs::relative(outside.path(), "/")).string();

  for (const auto& target :
       {escape + "/keep.txt", (app_data() / "link" / "keep.txt").string(), (outside.path() / "keep.txt").string()}) {
    auto write = call("plugin:fs|write_file", {{"path", target}, {"data", "cHduZWQ="}});
    ASSERT_FALSE(write.ok()) << target;
    // The prefix marks a refusal by the scope, as opposed to an ordinary file error.
    EXPECT_EQ(write.error().rfind("文件访问被拒绝: ", 0), 0u) << write.error();
    EXPECT_FALSE(call("plugin:fs|remove", {{"path", target}}).ok()) << target;
  }
  // Creating a folder through the link must fail too, or "new" would appear in the outside folder.
  EXPECT_FALSE(call("plugin:fs|mkdir", {{"path", (app_data() / "link" / "new").string()}}).ok());
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "original");
  EXPECT_FALSE(fs::exists(outside.path() / "new"));

  // Removing the link itself is inside the scope and leaves its target alone.
  ASSERT_TRUE(call("plugin:fs|remove", {{"path", (app_data() / "link").string()}}).ok());
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "original");
}

TEST_F(Services, DeepLinkCommandsRegisterQueryAndUnregister) {
  ASSERT_TRUE(call("plugin:deep-link|register", {{"protocol", "pelimor"}}).ok());
  EXPECT_EQ(call("plugin:deep-link|is_registered", {{"protocol", "pelimor"}}).value(), json(true));
  ASSERT_TRUE(call("plugin:deep-link|unregister", {{"protocol", "pelimor"}}).ok());
  const auto entry = home.path() / "data" / "applications" / pq::platform::handler_entry_name();
  // Looks for the scheme inside the entry instead of expecting the file to be gone.
  EXPECT_EQ(read_file(entry).find("x-scheme-handler/pelimor"), std::string::npos) << read_file(entry);
  // A protocol name that is not a scheme never reaches the tools or the files.
  for (const auto& bad : {"", "pel imor", "../x", "a;b", "x-scheme-handler/x"}) {
    EXPECT_FALSE(call("plugin:deep-link|register", {{"protocol", bad}}).ok()) << bad;
  }
  EXPECT_FALSE(call("plugin:deep-link|is_registered", json::object()).ok());
}

TEST_F(Services, AutostartCommandsWriteAndRemoveTheLoginEntry) {
  // The file takes its name from the one given to configure_autostart in the suite's set-up.
  const auto entry = home.path() / "config" / "autostart" / "Pelimor-Qel.desktop";
  EXPECT_EQ(call("plugin:autostart|is_enabled", json::object()).value(), json(false));
  ASSERT_TRUE(call("plugin:autostart|enable", json::object()).ok());
  EXPECT_TRUE(fs::exists(entry));
  // The reported state must follow the file: false before enable, true while the entry exists,
  // false after disable.
  EXPECT_EQ(call("plugin:autostart|is_enabled", json::object()).value(), json(true));
  ASSERT_TRUE(call("plugin:autostart|disable", json::object()).ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(call("plugin:autostart|is_enabled", json::object()).value(), json(false));
}

TEST_F(Services, OpenerRefusesOtherSchemesBeforeAnythingStarts) {
  // The launcher's own pelimor scheme is refused like the others, and so are a plain path and an
  // empty address, which have no scheme.
  for (const auto& url : {"file:///etc/passwd", "javascript:alert(1)", "pelimor://login", "ftp://host/x",
                          "/usr/bin/xterm", "", "smb://host/share"}) {
    auto answer = call("plugin:opener|open_url", {{"url", url}});
    ASSERT_FALSE(answer.ok()) << url;
    EXPECT_EQ(answer.error().rfind("打开链接失败: ", 0), 0u) << answer.error();
  }
  for (const auto& url : {"https://example.com/a?b=1", "http://x", "mailto:a@b.c", "tel:+123", "HTTPS://X"}) {
    EXPECT_TRUE(pq::platform::check_openable(url).ok()) << url;
  }
}

TEST_F(Services, ApplyTheScopesTheDescriptorGives) {
  const fs::path data = app_data();
  const fs::path cache = home.path() / "cache" / kId;
  // Both files exist before the scopes change, so a difference in what is served comes from the
  // scope and not from a missing file.
  write_file(data / "backgrounds" / "pic.png", "png");
  write_file(cache / "pic.png", "png");
  // Starts from the launcher's own descriptor and replaces only the three scope lists, so the
  // commands stay permitted and only their reach changes.
  auto other = pq::descriptor::build_descriptor();
  other.scopes.fs_allow = {"$APPCACHE/*"};
  other.scopes.asset_allow = {"$APPCACHE/*"};
  other.scopes.opener_allow = {"ftp://*"};
  pq::platform::set_descriptor(other);

  auto write = [](const fs::path& path) {
    return call("plugin:fs|write_file", {{"path", path.string()}, {"data", "eA=="}}).ok();
  };
  EXPECT_TRUE(write(cache / "new.txt"));
  EXPECT_FALSE(write(data / "new.txt"));
  EXPECT_FALSE(fs::exists(data / "new.txt"));

  auto served = [](const fs::path& path) {
    // With no characters exempted the slashes are escaped too, so the whole path travels as one
    // segment after the host.
    g_autofree char* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    // The scope is built anew on each call, so it reflects the descriptor set above.
    return pq::platform::asset_file_for(pq::platform::asset_scope(kId), std::string("asset://localhost/") + escaped)
        .ok();
  };
  EXPECT_TRUE(served(cache / "pic.png"));
  EXPECT_FALSE(served(data / "backgrounds" / "pic.png"));

  EXPECT_TRUE(pq::platform::check_openable("ftp://host/x").ok());
  // The new list replaces the old one, so https no longer passes once only ftp is named.
  EXPECT_FALSE(pq::platform::check_openable("https://example.com").ok());

  // The descriptor outlives this test, and later ones expect the launcher's scopes. The checks
  // above are EXPECTs, which carry on after a failure, so this line is still reached.
  pq::platform::set_descriptor(pq::descriptor::build_descriptor());
}

TEST(OpenerScope, PatternsNameTheSchemesWhoseAddressesPass) {
  struct Case {
    std::vector<std::string> allowed;
    std::string url;
    bool passes;
  };
  const std::vector<Case> cases = {
      {{"https://*"}, "HTTPS://Example.com/a", true},
      {{"https://*"}, "http://example.com", false},
      {{"mailto:*", "tel:*"}, "tel:+123", true},
      {{"mailto:*"}, "mailto:a@b.c", true},
      {{"https://*"}, "not an address", false},
      {{}, "https://example.com", false},
      // Forms it cannot read allow nothing.
      {{"https://*.example.com"}, "https://a.example.com", false},
      {{"*"}, "https://example.com", false},
      {{":*"}, "https://example.com", false},
      {{"https"}, "https://example.com", false},
  };
  for (const auto& c : cases) {
    // This overload takes the patterns directly, so the result does not depend on the descriptor
    // in force.
    EXPECT_EQ(pq::platform::check_openable(c.allowed, c.url).ok(), c.passes) << c.url;
  }
}

TEST_F(Services, NotificationPermissionIsGranted) {
  // Permission is reported as granted from the start, and a request answers at once without asking
  // the user.
  EXPECT_EQ(call("plugin:notification|is_permission_granted", json::object()).value(), json(true));
  EXPECT_EQ(call("plugin:notification|request_permission", json::object()).value(), json("granted"));
}

}  // namespace
