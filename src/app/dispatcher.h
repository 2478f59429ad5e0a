// The program's commands: how they run and which arguments they read come from the contract
// (contract/contract.json); each subsystem gives a body per name.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/common/args.h"
#include "platform/webview/bridge.h"

namespace pq::app {

using nlohmann::json;
using platform::Args;
using platform::ArgSpec;
using platform::Reader;

enum class Run { Sync, Async };

// One command as the contract declares it: its arguments in the order they are read.
struct CommandSpec {
  std::string name;
  Run run;
  std::vector<ArgSpec> args;
};
using Contract = std::vector<CommandSpec>;

// The contract between page and native side, made at build time from contract/contract.json.
const Contract& program_contract();
const CommandSpec* find_spec(const Contract& contract, const std::string& name);

// A body reads its arguments through Args, first thing, and answers its value or the error
// text; a command that declares no arguments has a body that takes none.
using Body = std::function<Result<json>(const Args&)>;

struct Command {
  Command(std::string name, Body body) : name(std::move(name)), body(std::move(body)), reads_args(true) {}
  Command(std::string name, std::function<Result<json>()> body)
      : name(std::move(name)), body([body = std::move(body)](const Args&) { return body(); }), reads_args(false) {}

  std::string name;
  Body body;
  bool reads_args;
};

// Reads a command's arguments into its struct in one call: the error of the first reader
// (in the order given) that failed, else the struct made from the values in that order.
//   auto in = read_args<TcpPingArgs>(args.text("host"), args.port("port"));
template <class S, class... T>
Result<S> read_args(Result<T>... readers) {
  const std::string* error = nullptr;
  ((error == nullptr && !readers.ok() ? (void)(error = &readers.error()) : (void)0), ...);
  if (error) return fail(*error);
  return S{std::move(readers).value()...};
}

struct TableRow {
  CommandSpec spec;
  Body body;
};
using CommandTable = std::unordered_map<std::string, TableRow>;

// Joins the rows of several lists into one table under the contract: refused when a row's
// name is not in the contract or is listed twice, a contract command has no row, or a body
// takes arguments the contract does not declare (or none where it declares some).
Result<CommandTable> make_command_table(const Contract& contract, std::vector<std::vector<Command>> lists);

// Dispatches one call through the table, which must outlive every call it runs: false for
// an unknown name. The declared arguments are checked, in their order, before the body runs.
// Sync bodies run on the calling (event-loop) thread, async ones on the worker pool.
bool dispatch_command(const CommandTable& table, const std::string& name, const json& arguments, platform::Reply reply);

// Each subsystem lists its own rows.
std::vector<Command> shell_commands();
std::vector<Command> tunnel_commands();
std::vector<Command> access_commands();
std::vector<Command> update_commands();

// The program's table, every subsystem's rows joined once under the contract; never
// destroyed, as a detached worker may still run a command while the process exits.
const CommandTable& program_commands();

}  // namespace pq::app
