/*
 * Checks how the client's command line and environment are built, without starting a process. The
 * parameterised cases set environment variables, read them through read_frpc_settings and compare
 * the whole argument list, so order counts as well as content. The plain tests cover the printable
 * form, which hides the token, and the removal of proxy variables.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "tunnel/start.h"

namespace pq::tunnel {
namespace {

using Strings = std::vector<std::string>;

struct SettingsCase {
  const char* what;
  std::optional<std::string> use_doh, debug, force_tls, doh_addr;
  // What must follow the fixed part that ends in "-p 42".
  Strings tail;
};

class CommandLine : public ::testing::TestWithParam<SettingsCase> {
 protected:
  void SetUp() override {
    // Settings inherited from the shell or left by the previous case would otherwise change the
    // expected list.
    for (const char* name : {"USE_DOH", "FRPC_DEBUG", "FRPC_FORCE_TLS", "DOH_ADDR", "BYPASS_PROXY"}) ::unsetenv(name);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    // No value leaves the variable unset, which the cases keep apart from an empty string.
    if (value) ::setenv(name, value->c_str(), 1);
  }
};

TEST_P(CommandLine, FollowsTheEnvironmentSettings) {
  const auto& c = GetParam();
  set("USE_DOH", c.use_doh);
  set("FRPC_DEBUG", c.debug);
  set("FRPC_FORCE_TLS", c.force_tls);
  set("DOH_ADDR", c.doh_addr);
  Strings expected{"/data/frpc_linux_amd64", "-u", "tok", "-p", "42"};
  expected.insert(expected.end(), c.tail.begin(), c.tail.end());
  EXPECT_EQ(frpc_argv("/data/frpc_linux_amd64", "tok", "42", read_frpc_settings()), expected) << c.what;
}

// Only the exact text "true" switches a flag on. A non-empty address brings "--use-doh" with it:
// when USE_DOH is on, that flag stands first and is not repeated; otherwise it comes right before
// "--doh-addr", after the debug and TLS flags.
INSTANTIATE_TEST_SUITE_P(
    Settings, CommandLine,
    ::testing::Values(
        SettingsCase{"all off", {}, {}, {}, {}, {}},
        SettingsCase{"all explicitly false", "false", "false", "false", {}, {}},
        SettingsCase{"doh on", "true", {}, {}, {}, {"--use-doh"}},
        SettingsCase{"doh on with address", "true", {}, {}, "1.1.1.1", {"--use-doh", "--doh-addr", "1.1.1.1"}},
        SettingsCase{"doh off with address", "false", {}, {}, "dns.pub", {"--use-doh", "--doh-addr", "dns.pub"}},
        SettingsCase{"doh unset with address", {}, {}, {}, "dns.pub", {"--use-doh", "--doh-addr", "dns.pub"}},
        SettingsCase{"upper-case TRUE is off", "TRUE", "True", " true", {}, {}},
        SettingsCase{"empty address adds nothing", "false", {}, {}, "", {}},
        SettingsCase{"empty address with doh on", "true", {}, {}, "", {"--use-doh"}},
        SettingsCase{"debug before force tls", {}, "true", "true", {}, {"--debug", "--force-tls"}},
        SettingsCase{"everything on",
                     "true",
                     "true",
                     "true",
                     "8.8.8.8",
                     {"--use-doh", "--debug", "--force-tls", "--doh-addr", "8.8.8.8"}},
        SettingsCase{"everything but doh",
                     "false",
                     "true",
                     "true",
                     "8.8.8.8",
                     {"--debug", "--force-tls", "--use-doh", "--doh-addr", "8.8.8.8"}}));

// The second "-u" is the value of "-p", so the element after it stays readable; masking after each
// "-u" would hide "--doh-addr".
TEST(CommandLineText, QuotesEveryElementAndMasksOnlyTheToken) {
  std::string line = printable_command_line({"/d/frpc", "-u", "secret-token", "-p", "-u", "--doh-addr", "a\"b\\c"});
  EXPECT_EQ(line.find("secret-token"), std::string::npos);
  EXPECT_EQ(line, R"("/d/frpc" "-u" "******" "-p" "-u" "--doh-addr" "a\"b\\c")");
}

// Masking goes by position: replacing the text "7" wherever it occurs would hide the id too.
TEST(CommandLineText, TokenEqualToTheTunnelIdIsStillShownAsTheId) {
  std::string line = printable_command_line({"/d/frpc", "-u", "7", "-p", "7"});
  EXPECT_EQ(line, R"("/d/frpc" "-u" "******" "-p" "7")");
}

// Names are compared whole, so ALL_PROXY_EXTRA stays. The three proxy entries leave their places
// and all eight names are appended with empty values, in a fixed order. Without the bypass the
// snapshot comes back unchanged.
TEST(ChildEnvironment, BypassEmptiesTheEightProxyVariablesOnly) {
  Strings snapshot{"HOME=/root", "HTTP_PROXY=http://p:1", "https_proxy=http://p:2", "ALL_PROXY_EXTRA=x",
                   "no_proxy=localhost"};
  Strings bypassed = frpc_environment(snapshot, true);
  Strings expected{"HOME=/root",   "ALL_PROXY_EXTRA=x", "HTTP_PROXY=", "HTTPS_PROXY=", "http_proxy=",
                   "https_proxy=", "NO_PROXY=",         "no_proxy=",   "ALL_PROXY=",   "all_proxy="};
  EXPECT_EQ(bypassed, expected);
  EXPECT_EQ(frpc_environment(snapshot, false), snapshot);
}

}  // namespace
}  // namespace pq::tunnel
