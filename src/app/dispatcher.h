// The program's 36 commands: name, how they run, and how their arguments are read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/result.h"
#include "platform/bridge.h"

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

// Each subsystem lists its own rows; the dispatcher joins them.
std::vector<Command> shell_commands();
std::vector<Command> tunnel_commands();
std::vector<Command> access_commands();
std::vector<Command> update_commands();

// The bridge's handler for the program's commands: false for an unknown name.
// Sync bodies run on the calling (event-loop) thread, async ones on the worker pool.
bool dispatch_command(const std::string& name, const json& arguments, platform::Reply reply);

}  // namespace pq::app
