/*
 * Checks which page may call which command. First the matching of one origin against one pattern
 * is tested by itself, then the full decision on the program's own descriptor: key, window and
 * origin must all be covered by a capability. The tables consist mostly of near misses, since a
 * rule that is too wide would show only there.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "descriptor/descriptor.h"
#include "platform/webview/permissions.h"

namespace {

using pq::platform::is_granted;
using pq::platform::origin_matches;

// A pattern without a star must equal the whole origin, so even a default port written out, such
// as ":443", does not match. "*." stands for one or more non-empty labels: "a.b." fits, while the
// bare domain and "a.." do not. Scheme and port must agree as well, and letter case in the host is
// ignored.
TEST(OriginPatterns, MatchExactOriginsAndSubdomainsOnly) {
  struct Case {
    const char* pattern;
    const char* origin;
    bool match;
  } cases[] = {
      {"pq://localhost", "pq://localhost", true},
      {"pq://localhost", "pq://localhost:80", false},
      {"pq://localhost", "pq://localhost.evil", false},
      {"pq://localhost", "http://localhost", false},
      {"pq://localhost", "null", false},
      {"pq://localhost", "", false},
      {"https://*.pelimor.net", "https://console.pelimor.net", true},
      {"https://*.pelimor.net", "https://a.b.pelimor.net", true},
      {"https://*.pelimor.net", "https://CONSOLE.Pelimor.net", true},
      {"https://*.pelimor.net", "https://pelimor.net", false},
      {"https://*.pelimor.net", "https://.pelimor.net", false},
      {"https://*.pelimor.net", "https://a..pelimor.net", false},
      {"https://*.pelimor.net", "https://evilpelimor.net", false},
      {"https://*.pelimor.net", "https://pelimor.net.evil.com", false},
      {"https://*.pelimor.net", "https://x.pelimor.net.evil.com", false},
      {"https://*.pelimor.net", "http://console.pelimor.net", false},
      {"https://*.pelimor.net", "https://console.pelimor.net:8443", false},
      {"https://*.pelimor.net", "https://user@console.pelimor.net", false},
      {"https://*.pelimor.net", "https://a/b.pelimor.net", false},
      {"https://*.pelimor.net", "null", false},
      {"https://api.pelimor.net", "https://api.pelimor.net", true},
      {"https://api.pelimor.net", "https://api.pelimor.net:443", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(origin_matches(c.pattern, c.origin), c.match) << c.pattern << " vs " << c.origin;
}

class GrantedKeys : public ::testing::Test {
 protected:
  // Built anew for each test from the real descriptor, so a change to its permissions is tested
  // here too.
  pq::platform::Descriptor d = pq::descriptor::build_descriptor();
};

TEST_F(GrantedKeys, EveryListedKeyInBothWindowsForTheThreeOrigins) {
  // at() throws if there is no capability, which fails the test. The keys come from the descriptor
  // itself, so a newly listed key is covered without a change here.
  const auto& keys = d.capabilities.at(0).permissions;
  for (const char* window : {"main", "oauth-login"}) {
    for (const char* origin : {"pq://localhost", "https://console.pelimor.net", "https://api.pelimor.net"}) {
      for (const auto& key : keys)
        EXPECT_TRUE(is_granted(d.capabilities, key, window, origin)) << key << window << origin;
    }
  }
}

// Rows vary the key, the window or the origin. Keys are compared exactly: a capital letter or a
// trailing space is enough for a refusal. The program's own origin gives no right to a key that is
// not listed, such as get_env.
TEST_F(GrantedKeys, RefusesOtherWindowsOriginsAndUnlistedKeys) {
  struct Case {
    const char* key;
    const char* window;
    const char* origin;
  } cases[] = {
      {"plugin:window|destroy", "main", "pq://localhost"},
      {"plugin:window|destroy", "oauth-login", "https://console.pelimor.net"},
      {"plugin:window|minimize", "settings", "pq://localhost"},
      {"plugin:window|minimize", "", "pq://localhost"},
      {"plugin:window|minimize", "oauth-login", "https://account.solvane.id"},
      {"plugin:event|listen", "oauth-login", "http://127.0.0.1:40000"},
      {"plugin:event|listen", "main", "null"},
      {"plugin:opener|open_url", "main", "https://pelimor.net"},
      {"get_env", "main", "pq://localhost"},
      {"plugin:window|Minimize", "main", "pq://localhost"},
      {"plugin:window|minimize ", "main", "pq://localhost"},
      {"plugin:fs|scope", "main", "pq://localhost"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(is_granted(d.capabilities, c.key, c.window, c.origin)) << c.key << " " << c.window << " " << c.origin;
}

}  // namespace
