// The program's 36 commands: name, how they run, and how their arguments are read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/webview/bridge.h"

namespace pq::app {

using nlohmann::json;

// Reads the declared arguments of one call. Every reader answers the exact argument
// error text: "invalid args `<key>` for command `<name>`: <cause>", the cause being
// "command <name> missing required key <key>" or the JSON reader's description.
class Args {
 public:
  Args(std::string command, const json& arguments) : command_(std::move(command)), arguments_(arguments) {}

  Result<std::string> text(const std::string& key) const;
  Result<bool> boolean(const std::string& key) const;
  Result<uint16_t> port(const std::string& key) const;
  Result<json> any(const std::string& key) const;  // null accepted
  Result<std::optional<std::string>> optional_text(const std::string& key) const;
  Result<std::optional<json>> optional_json(const std::string& key) const;

  const std::string& command() const { return command_; }

 private:
  std::string command_;
  const json& arguments_;
};

enum class Run { Sync, Async };

// A body reads its arguments through Args and answers its value or the error text.
using Body = std::function<Result<json>(const Args&)>;

struct Command {
  std::string name;
  Run run;
  Body body;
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

using CommandTable = std::unordered_map<std::string, Command>;

// Joins the rows of several lists into one table; a name listed twice keeps its first row.
CommandTable make_command_table(std::vector<std::vector<Command>> lists);

// Dispatches one call through the table, which must outlive every call it runs: false for
// an unknown name. Sync bodies run on the calling (event-loop) thread, async ones on the
// worker pool.
bool dispatch_command(const CommandTable& table, const std::string& name, const json& arguments, platform::Reply reply);

// Each subsystem lists its own rows.
std::vector<Command> shell_commands();
std::vector<Command> tunnel_commands();
std::vector<Command> access_commands();
std::vector<Command> update_commands();

// The program's table, every subsystem's rows joined once; never destroyed, as a
// detached worker may still run a command while the process exits.
const CommandTable& program_commands();

}  // namespace pq::app
