// The joined table of all four subsystems against the page's list of 36 commands.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/dispatcher.h"

namespace {

using RunKind = pq::app::Run;

const std::map<std::string, RunKind> kPageCommands = {
    {"get_env", RunKind::Sync},
    {"set_env", RunKind::Sync},
    {"get_build_info", RunKind::Sync},
    {"get_qel_version", RunKind::Sync},
    {"get_system_info", RunKind::Sync},
    {"get_detailed_system_info", RunKind::Sync},
    {"get_app_data_dir", RunKind::Sync},
    {"open_app_data_dir", RunKind::Sync},
    {"check_proxy_bypass", RunKind::Sync},
    {"toggle_auto_start", RunKind::Async},
    {"check_auto_start", RunKind::Async},
    {"debug_auto_start", RunKind::Async},
    {"emit_event", RunKind::Async},
    {"exit_app", RunKind::Async},
    {"check_and_download", RunKind::Async},
    {"download_frpc", RunKind::Async},
    {"get_frpc_cli_version", RunKind::Async},
    {"get_frpc_version", RunKind::Async},
    {"start_frpc_instance", RunKind::Async},
    {"stop_frpc_instance", RunKind::Async},
    {"check_frpc_status", RunKind::Async},
    {"kill_all_processes", RunKind::Async},
    {"proxy_api", RunKind::Async},
    {"tcp_ping", RunKind::Async},
    {"test_network_connection", RunKind::Async},
    {"get_local_ports", RunKind::Async},
    {"start_local_oauth_server", RunKind::Async},
    {"oauth_callback", RunKind::Async},
    {"kelo_request_login", RunKind::Async},
    {"kelo_wait_authorization", RunKind::Async},
    {"kelo_cancel_wait", RunKind::Async},
    {"kelo_poll_login", RunKind::Async},
    {"kelo_generate_public_key", RunKind::Async},
    {"check_update", RunKind::Async},
    {"download_and_install_update", RunKind::Async},
    {"install_update", RunKind::Async},
};

TEST(CommandTable, HoldsEachPageCommandOnceWithItsWayOfRunning) {
  ASSERT_EQ(kPageCommands.size(), 36u);
  std::map<std::string, RunKind> joined;
  std::set<std::string> twice;
  for (const auto& rows : {pq::app::shell_commands(), pq::app::tunnel_commands(), pq::app::access_commands(),
                           pq::app::update_commands()}) {
    for (const auto& row : rows) {
      if (!joined.emplace(row.name, row.run).second) twice.insert(row.name);
      EXPECT_TRUE(row.body) << row.name;
    }
  }
  EXPECT_TRUE(twice.empty()) << "listed twice: " << *twice.begin();
  for (const auto& [name, run] : kPageCommands) {
    auto it = joined.find(name);
    if (it == joined.end()) {
      ADD_FAILURE() << "missing command " << name;
      continue;
    }
    EXPECT_EQ(it->second, run) << name;
  }
  for (const auto& [name, run] : joined) EXPECT_TRUE(kPageCommands.count(name)) << "unexpected command " << name;
}

TEST(CommandTable, AnswersNotFoundOnlyForNamesOutsideIt) {
  EXPECT_FALSE(pq::app::dispatch_command(
      pq::app::program_commands(), "get_frpc_status", nlohmann::json::object(),
      [](pq::Result<nlohmann::json>) { ADD_FAILURE() << "an unknown command was answered"; }));
  bool answered = false;
  EXPECT_TRUE(
      pq::app::dispatch_command(pq::app::program_commands(), "get_system_info", nlohmann::json::object(),
                                [&](pq::Result<nlohmann::json> r) { answered = r && r.value() == "linux-x86_64"; }));
  EXPECT_TRUE(answered);
}

}  // namespace
