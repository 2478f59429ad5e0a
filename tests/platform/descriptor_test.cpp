/*
 * Pins the values of the built-in descriptor: the program's identity, its window, the permission
 * keys, the path and address scopes and the embedded page files. Each test builds its own copy
 * with build_descriptor(), except the last, which has one filled through run_descriptor_thread().
 * The counts and lists are exact, so a deliberate change to the descriptor has to be made here as
 * well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "descriptor/descriptor.h"
#include "platform/webview/page_files.h"

namespace {

TEST(Descriptor, IdentityAndTheOneUndecoratedMainWindow) {
  const auto d = pq::descriptor::build_descriptor();
  EXPECT_EQ(d.product_name, "Pelimor-Qel");
  EXPECT_EQ(d.version, "0.8.1");
  EXPECT_EQ(d.identifier, "com.pm-qel.app");
  // Fatal on failure, because windows[0] below would be out of range in an empty list.
  ASSERT_EQ(d.windows.size(), 1u);
  const auto& w = d.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pelimor Qel");
  EXPECT_EQ(w.width, 1205.0);
  EXPECT_EQ(w.height, 650.0);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable && w.closable && w.visible && w.focus);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar);
  EXPECT_EQ(d.page_origin(), "pq://localhost");
  EXPECT_EQ(d.url_schemes, std::vector<std::string>{"pelimor"});
  EXPECT_EQ(d.icon_rgba.size(), 4096u);
  // The embedded page always has its entry page.
  EXPECT_NE(pq::platform::find_page_file(d.page_files, "/"), nullptr);
}

TEST(Descriptor, PermissionListHolds164DistinctKeysPerService) {
  const auto d = pq::descriptor::build_descriptor();
  ASSERT_EQ(d.capabilities.size(), 1u);
  const auto& cap = d.capabilities[0];
  EXPECT_EQ(cap.windows, (std::vector<std::string>{"main", "oauth-login"}));
  EXPECT_EQ(cap.origins,
            (std::vector<std::string>{"pq://localhost", "https://*.pelimor.net", "https://api.pelimor.net"}));
  EXPECT_EQ(cap.permissions.size(), 166u);
  // A set drops duplicates, so an equal size proves that no key is listed twice.
  EXPECT_EQ(std::set<std::string>(cap.permissions.begin(), cap.permissions.end()).size(), 166u);
  std::map<std::string, int> per_service;
  for (const auto& key : cap.permissions) {
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // "plugin:" is seven characters long. In "plugin:fs|write_file" the bar is at 9, so substr(7,
    // 2) gives "fs".
    ++per_service[key.substr(7, bar - 7)];
  }
  const std::map<std::string, int> expected = {
      {"app", 4},     {"autostart", 3}, {"deep-link", 4}, {"dialog", 5},        {"event", 4},   {"fs", 26},
      {"http", 4},    {"image", 5},     {"menu", 22},     {"notification", 16}, {"opener", 2},  {"path", 8},
      {"process", 2}, {"resources", 1}, {"tray", 11},     {"updater", 4},       {"webview", 7}, {"window", 38},
  };
  // Whole maps are compared, so an unexpected service fails as surely as a wrong count. The counts
  // add up to the 166 keys checked above.
  EXPECT_EQ(per_service, expected);
  for (const char* used :
       {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
        "plugin:webview|create_webview_window", "plugin:webview|set_accelerated_compositing", "plugin:event|listen",
        "plugin:fs|write_file", "plugin:deep-link|get_current", "plugin:notification|notify", "plugin:path|join"}) {
    EXPECT_NE(std::find(cap.permissions.begin(), cap.permissions.end(), used), cap.permissions.end()) << used;
  }
  // This key is left out on purpose of the check: the router's tests count on it being refused
  // even to the main window.
  EXPECT_EQ(std::find(cap.permissions.begin(), cap.permissions.end(), "plugin:window|destroy"), cap.permissions.end());
}

TEST(Descriptor, ScopesLimitFilesOpenerAndAssets) {
  const auto d = pq::descriptor::build_descriptor();
  EXPECT_EQ(d.scopes.asset_allow, std::vector<std::string>{"$APPDATA/backgrounds/*"});
  // The comparison includes the order of the patterns, not only their presence.
  EXPECT_EQ(d.scopes.opener_allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_EQ(d.scopes.fs_allow.size(), 11u);
  EXPECT_EQ(d.scopes.fs_allow.back(), "$APPDATA/**");
}

TEST(Descriptor, StartUpThreadBodyFillsThePlaceItIsGiven) {
  // The place starts out default-constructed, so the values checked below can only come from this
  // call. The body is called directly here, without starting a thread.
  pq::platform::Descriptor place;
  auto* returned = pq::descriptor::run_descriptor_thread(&place);
  EXPECT_EQ(returned, &place);
  EXPECT_EQ(place.identifier, "com.pm-qel.app");
  // at(0) throws on an empty list, which fails the test instead of reading out of range.
  EXPECT_EQ(place.capabilities.at(0).permissions.size(), 166u);
}

}  // namespace
