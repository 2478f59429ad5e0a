/*
 * Calls the tunnel commands as the dispatcher's table offers them, by name and with JSON
 * arguments, and checks their answers. row() finds the entry and call() wraps the arguments and
 * runs its body directly, so the run mode is checked separately against the program's contract.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "support.h"
#include "tunnel/process_table.h"

namespace pq::tunnel {
namespace {

using namespace testing;
using nlohmann::json;

const app::Command& row(const std::string& name) {
  // Static, because the returned reference must outlive the call.
  static const auto rows = app::tunnel_commands();
  for (const auto& r : rows) {
    if (r.name == name) return r;
  }
  throw std::runtime_error("no row " + name);
}

Result<json> call(const std::string& name, const json& arguments) { return row(name).body(app::Args(name, arguments)); }

TEST(TunnelCommands, EveryRowRunsAsynchronously) {
  std::set<std::string> names;
  for (const auto& r : app::tunnel_commands()) {
    const app::CommandSpec* spec = app::find_spec(app::program_contract(), r.name);
    ASSERT_TRUE(spec) << r.name;
    EXPECT_EQ(spec->run, app::Run::Async) << r.name;
    names.insert(r.name);
  }
  // The set is compared whole, so an added or a dropped command fails here.
  EXPECT_EQ(names, (std::set<std::string>{"check_and_download", "download_frpc", "get_frpc_cli_version",
                                          "get_frpc_version", "start_frpc_instance", "stop_frpc_instance",
                                          "check_frpc_status", "kill_all_processes"}));
}

TEST(TunnelCommands, ArgumentsAreReadByTheirPageNames) {
  DataDir data;
  write_settings("frpc_test_client");
  // The script loops until it is killed, so the status stays true until the stop.
  write_script(data.dir / "frpc_test_client", "while :; do sleep 0.2; done");

  auto missing = call("start_frpc_instance", {{"id", "1"}, {"token", "t"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("invalid args `tunnelId` for command `start_frpc_instance`"))
      << missing.error();

  // The additional "app" argument does not hinder the start.
  auto started = call("start_frpc_instance", {{"id", "1"}, {"token", "t"}, {"tunnelId", "1"}, {"app", {}}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started.value(), json("启动成功"));
  EXPECT_EQ(call("check_frpc_status", {{"id", "1"}}).value(), json(true));
  EXPECT_EQ(call("stop_frpc_instance", {{"id", "1"}}).value(), json(nullptr));
  EXPECT_EQ(call("check_frpc_status", {{"id", "1"}}).value(), json(false));
  // A stopped id is forgotten, so stopping it again is an error and not a second null.
  EXPECT_EQ(call("stop_frpc_instance", {{"id", "1"}}).error(), "进程不存在");
  // The settings were written without a version, which is answered as empty text.
  EXPECT_EQ(call("get_frpc_version", json::object()).value(), json(""));
  kill_recorded_processes();
}

}  // namespace
}  // namespace pq::tunnel
