/*
 * Routes a page's call to a registered handler and shapes the answer. Prefixed commands go through
 * the permission check to a service from the registry; other commands go to the single application
 * handler, and only for the embedded page. The registry's mutex is held just long enough to copy a
 * handler out, so handlers run unlocked and may register others.
 */
#include "platform/webview/bridge.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/webview/bridge_router.h"
#include "platform/webview/descriptor.h"
#include "platform/webview/permissions.h"

namespace pq::platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ServiceCommand> services;
  AppCommandHandler app_handler;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

constexpr const char* kServicePrefix = "plugin:";

}  // namespace

void register_service_command(const std::string& key, ServiceCommand command) {
  std::lock_guard lock(registry().mutex);
  registry().services[key] = std::move(command);
}

void set_app_command_handler(AppCommandHandler handler) {
  std::lock_guard lock(registry().mutex);
  registry().app_handler = std::move(handler);
}

Reply make_reply(std::function<void(Result<nlohmann::json>)> deliver) {
  struct Once {
    std::atomic<bool> done{false};
    std::function<void(Result<nlohmann::json>)> deliver;
    // Runs when the last copy of the reply is gone. The atomic exchange lets one caller through,
    // so answers racing from several threads still deliver once, on the thread that wins.
    ~Once() {
      if (!done.exchange(true)) deliver(fail("命令未作答"));
    }
  };
  auto once = std::make_shared<Once>();
  once->deliver = std::move(deliver);
  return [once](Result<nlohmann::json> result) {
    if (!once->done.exchange(true)) once->deliver(std::move(result));
  };
}

std::string reply_envelope(const Result<nlohmann::json>& result) {
  nlohmann::json envelope;
  if (result.ok()) {
    envelope = {{"ok", true}, {"value", result.value()}};
  } else {
    envelope = {{"ok", false}, {"error", result.error()}};
  }
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The arguments are taken by value and never copied again: a call may carry megabytes.
void route_call(const CallContext& context, const std::string& command, nlohmann::json args, Reply reply) {
  // Missing arguments reach handlers as an empty object, not as null.
  const nlohmann::json arguments = args.is_null() ? nlohmann::json::object() : std::move(args);
  if (command.rfind(kServicePrefix, 0) == 0) {
    // Checked before the lookup, so a caller without the grant gets the same refusal whether or
    // not the command exists.
    if (!is_granted(descriptor().capabilities, command, context.window, context.origin)) {
      reply(fail(command + " not allowed on window " + context.window + ", origin " + context.origin));
      return;
    }
    ServiceCommand service;
    {
      std::lock_guard lock(registry().mutex);
      auto it = registry().services.find(command);
      if (it != registry().services.end()) service = it->second;
    }
    if (!service) {
      reply(fail(command + " 未实现"));
      return;
    }
    try {
      // The service gets a copy of reply, which leaves this one usable in the catch. With a reply
      // from make_reply, an exception thrown after the service has answered changes nothing,
      // because the first answer wins.
      service(context, arguments, reply);
    } catch (const std::exception& e) {
      reply(fail(command + ": " + e.what()));
    }
    return;
  }

  if (!context.embedded) {
    reply(fail("命令仅限应用页面调用: " + command));
    return;
  }
  AppCommandHandler handler;
  {
    std::lock_guard lock(registry().mutex);
    handler = registry().app_handler;
  }
  if (!handler || !handler(command, arguments, reply)) reply(fail("Command " + command + " not found"));
}

}  // namespace pq::platform
