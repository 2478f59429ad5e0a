// The one command bridge between page and native code (see docs/bridge.md).
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::platform {

// Who sent a call: the window's label and the origin of the frame that posted it.
struct CallContext {
  std::string window;
  std::string origin;
  bool embedded = false;  // the frame shows the embedded page's own origin
  bool top_frame = true;  // the call came from the window's top frame
};

// Answers a call exactly once, from any thread: a JSON value or an error text.
using Reply = std::function<void(Result<nlohmann::json>)>;

// Shell service commands, keyed "plugin:<service>|<command>"; run on the main thread
// only when the permission list grants the key for the caller's window and origin.
using ServiceCommand = std::function<void(const CallContext&, const nlohmann::json& args, Reply)>;
void register_service_command(const std::string& key, ServiceCommand command);

// The program's own commands; run only for the embedded page. Returns false when the
// name is unknown, and the bridge then answers "Command <name> not found".
using AppCommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args, Reply reply)>;
void set_app_command_handler(AppCommandHandler handler);

}  // namespace pq::platform
