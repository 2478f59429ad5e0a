#include "app/dispatcher.h"

#include <exception>
#include <unordered_map>

#include "app/worker_pool.h"

namespace pq::app {
namespace {

using Table = std::unordered_map<std::string, Command>;

// Never destroyed: a detached worker may still run a command while the process exits.
const Table& table() {
  static const Table* commands = [] {
    Table joined;
    for (auto rows : {shell_commands(), tunnel_commands(), access_commands(), update_commands()}) {
      for (auto& row : rows) {
        std::string name = row.name;
        joined.emplace(std::move(name), std::move(row));
      }
    }
    return new Table(std::move(joined));
  }();
  return *commands;
}

// A body that throws still answers its call, so the page's promise never hangs.
Result<json> run_body(const Command& command, const json& arguments) {
  Args args(command.name, arguments);
  try {
    return command.body(args);
  } catch (const std::exception& e) {
    return fail("命令执行失败: " + std::string(e.what()));
  }
}

}  // namespace

bool dispatch_command(const std::string& name, const json& arguments, platform::Reply reply) {
  const Table& commands = table();
  auto it = commands.find(name);
  if (it == commands.end()) return false;
  const Command& command = it->second;
  if (command.run == Run::Sync) {
    reply(run_body(command, arguments));
    return true;
  }
  run_async([&command, arguments, reply = std::move(reply)] { reply(run_body(command, arguments)); });
  return true;
}

}  // namespace pq::app
