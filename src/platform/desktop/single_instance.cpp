/*
 * Decides, through ownership of a name on the session bus, whether this process runs on or passes
 * its start to a process already running. The calling thread opens the connection and starts a
 * detached thread, which exports the object, asks for the name and then serves calls in a main
 * loop. The two threads meet in the claim field: the caller sleeps until the bus has answered. A
 * refused name leads to a blocking call that hands the arguments to the owner, where the stored
 * handler receives them.
 */
#include "platform/desktop/single_instance.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace pq::platform {
namespace {

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg type='as' name='argv' direction='in'/>"
    "      <arg type='s' name='cwd' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// Dots would split the bus name into more elements and, like dashes, are not allowed in an object
// path. "com.example-app" becomes "com_example_app".
std::string bus_safe(const std::string& identifier) {
  std::string out = identifier;
  for (char& c : out) {
    if (c == '.' || c == '-') c = '_';
  }
  return out;
}

// Answers an empty string when the directory cannot be read, for example after it was deleted; the
// error_code overload keeps that from throwing.
std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

// Lives for the whole run on its own thread, so hand-overs are served while the GTK
// main loop is busy.
struct Instance {
  SecondInstanceHandler handler;
  GMainContext* context = nullptr;
  GDBusConnection* connection = nullptr;

  // Guards claim; the other fields are set before the thread starts and not changed afterwards.
  std::mutex mutex;
  std::condition_variable changed;
  enum class Claim { Pending, Owned, Taken } claim = Claim::Pending;
};

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
  auto* instance = static_cast<Instance*>(user_data);
  if (g_strcmp0(method, kSingleInstanceMethod) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "unknown method");
    return;
  }
  // Only the array is freed here. The strings in it and cwd still belong to parameters, so they
  // are copied before the handler sees them.
  g_autofree const char** argv = nullptr;
  const char* cwd = nullptr;
  g_variant_get(parameters, "(^a&s&s)", &argv, &cwd);
  std::vector<std::string> args;
  for (const char** p = argv; p && *p; ++p) args.emplace_back(*p);
  // Runs before the reply is sent, so the other process stays blocked in hand_over until the
  // handler returns.
  if (instance->handler) instance->handler(args, cwd ? cwd : "");
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {nullptr}};

// Only the first answer counts. GDBus can report the name as lost long after it was won, for
// instance when the connection closes, and claim then stays Owned.
void set_claim(Instance* instance, Instance::Claim claim) {
  std::lock_guard lock(instance->mutex);
  if (instance->claim == Instance::Claim::Pending) instance->claim = claim;
  instance->changed.notify_all();
}

void hand_over(GDBusConnection* connection, const SingleInstanceAddress& address,
               const std::vector<std::string>& args) {
  g_autoptr(GVariantBuilder) argv = g_variant_builder_new(G_VARIANT_TYPE("as"));
  for (const auto& arg : args) g_variant_builder_add(argv, "s", arg.c_str());
  const std::string cwd = current_dir();
  g_autoptr(GError) error = nullptr;
  // Waits for the owner's reply with the default timeout. A failure is only printed: the caller
  // still answers false and this process does not take over.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, address.bus_name.c_str(), address.object_path.c_str(), kSingleInstanceInterface,
      kSingleInstanceMethod, g_variant_new("(ass)", argv, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  if (!reply) std::fprintf(stderr, "单实例移交失败: %s\n", error->message);
}

}  // namespace

SingleInstanceAddress single_instance_address(const std::string& identifier) {
  const std::string id = bus_safe(identifier);
  return {"org." + id + ".SingleInstance", "/org/" + id + "/SingleInstance"};
}

bool claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                           SecondInstanceHandler on_second_instance) {
  const SingleInstanceAddress address = single_instance_address(identifier);

  g_autoptr(GError) error = nullptr;
  g_autofree char* bus_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* connection = nullptr;
  if (bus_address) {
    // A connection of its own, not the shared one of g_bus_get_sync, so the setting below affects
    // nobody else's.
    connection = g_dbus_connection_new_for_address_sync(
        bus_address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!connection) {
    // Without a session bus there is nobody to hand over to: run as the only instance.
    std::fprintf(stderr, "单实例服务不可用: %s\n", error ? error->message : "no session bus");
    return true;
  }
  // With this setting on, GDBus would end the process with SIGTERM when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);

  // Leaked on purpose: the running instance keeps its name for the rest of the process.
  auto* instance = new Instance;
  instance->handler = std::move(on_second_instance);
  instance->connection = connection;
  instance->context = g_main_context_new();

  std::thread([instance, address] {
    // GDBus delivers callbacks to the context that is the thread's default at the time of the
    // call. This must therefore come before the registration and the name request, or their
    // callbacks would go to the global context instead of the loop below.
    g_main_context_push_thread_default(instance->context);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    // The object is exported before the name is requested, so whoever finds the name taken also
    // finds a method to call.
    guint registration = g_dbus_connection_register_object(instance->connection, address.object_path.c_str(),
                                                           node->interfaces[0], &kVTable, instance, nullptr, &error);
    if (registration == 0) {
      std::fprintf(stderr, "单实例服务不可用: %s\n", error->message);
      set_claim(instance, Instance::Claim::Owned);
    } else {
      // Without queueing, a name in use is refused at once, which arrives as the name-lost
      // callback and sets Taken.
      g_bus_own_name_on_connection(
          instance->connection, address.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
          [](GDBusConnection*, const char*, gpointer data) {
            set_claim(static_cast<Instance*>(data), Instance::Claim::Owned);
          },
          [](GDBusConnection*, const char*, gpointer data) {
            set_claim(static_cast<Instance*>(data), Instance::Claim::Taken);
          },
          instance, nullptr);
    }
    GMainLoop* loop = g_main_loop_new(instance->context, FALSE);
    g_main_loop_run(loop);
  }).detach();

  Instance::Claim claim;
  {
    std::unique_lock lock(instance->mutex);
    // The predicate also covers an answer that arrived before this wait began.
    instance->changed.wait(lock, [instance] { return instance->claim != Instance::Claim::Pending; });
    claim = instance->claim;
  }
  if (claim == Instance::Claim::Owned) return true;

  hand_over(connection, address, args);
  return false;
}

}  // namespace pq::platform
