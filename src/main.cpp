// Process entry: assembles the shell's services, builds the descriptor on its own
// thread, then runs the event loop with the setup step and the run-event handler.
#include <glib.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "descriptor/descriptor.h"
#include "platform/common/console.h"
#include "platform/common/debug_text.h"
#include "platform/common/environment.h"
#include "platform/common/files.h"
#include "platform/desktop/asset_scheme.h"
#include "platform/desktop/autostart_service.h"
#include "platform/desktop/deep_link.h"
#include "platform/desktop/dialog.h"
#include "platform/desktop/fs_service.h"
#include "platform/desktop/notification.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/path_service.h"
#include "platform/desktop/single_instance.h"
#include "platform/webview/bridge.h"
#include "platform/webview/events.h"
#include "platform/webview/page_scheme.h"
#include "platform/webview/run_loop.h"
#include "platform/webview/window.h"
#include "shell/config.h"
#include "shell/endpoints.h"
#include "shell/env.h"
#include "shell/second_instance.h"
#include "shell/tray.h"
#include "tunnel/download.h"
#include "tunnel/process_table.h"
#include "tunnel/start.h"
#include "update/install.h"

namespace {

using pq::platform::Descriptor;

constexpr size_t kDescriptorStack = 8u * 1024u * 1024u;
constexpr const char* kAutostartArg = "--autostart";
constexpr const char* kFrpcFileName = "frpc_linux_amd64";

// The scheme registration's desktop tools take a good part of a second on a busy desktop:
// they run beside the event loop, so the window's page loads meanwhile. Its calls wait for
// the ready event all the same.
pq::Result<void> while_window_loads(const std::function<pq::Result<void>()>& work) {
  std::optional<pq::Result<void>> result;
  std::atomic<bool> done{false};
  std::thread worker;
  try {
    worker = std::thread([&] {
      result = work();
      done = true;
      g_main_context_wakeup(nullptr);
    });
  } catch (const std::system_error&) {
    return work();
  }
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  return std::move(*result);
}

pq::Result<void> setup_app() {
  auto dir = pq::shell::init_app_directory();
  if (!dir) return pq::fail(dir.error());
  // Writers killed half-way leave temporary files; nothing of this run writes before this.
  pq::tunnel::remove_unpack_leftovers(dir.value());
  pq::platform::remove_stale_temporaries(dir.value() / "backgrounds");
  pq::update::remove_install_leftovers();

  // The desktop folders and tools are found before the saved settings can change the
  // environment: no setting may stop a start.
  const auto registration = pq::platform::scheme_registration_places();
  if (auto config = pq::shell::load_config(); config) pq::shell::export_saved_settings(config.value());

  pq::platform::print_line("应用程序目录: " + pq::platform::debug_quoted(dir->string()));

  for (const auto& scheme : pq::platform::descriptor().url_schemes) {
    auto registered = while_window_loads([&] { return pq::platform::deep_link_register(scheme, registration); });
    if (!registered) return registered;
  }

  pq::shell::TrayActions tray;
  tray.kill_recorded_tunnels = pq::tunnel::kill_recorded_processes;
  if (auto made = pq::shell::create_tray_menu(tray); !made) return made;

  pq::update::register_update_status_listeners();
  return {};
}

void handle_run_event(pq::platform::RunEvent event) {
  if (event != pq::platform::RunEvent::Ready) return;
  bool autostart = false;
  for (const auto& arg : pq::platform::process_args()) autostart = autostart || arg == kAutostartArg;
  if (!pq::platform::window_exists("main")) return;

  if (autostart) {
    (void)pq::platform::eval_in_window(
        "main", "window.location.search += window.location.search ? '&autostart=true' : '?autostart=true'");
    (void)pq::platform::eval_in_window("main", "localStorage.setItem('appStartedByAutostart', 'true')");
    pq::platform::print_line("检测到自启动");
  }

  struct stat meta;
  if (::stat((pq::shell::get_app_dir() / kFrpcFileName).c_str(), &meta) != 0) {
    (void)pq::platform::emit("redirect_to_settings", "need_download");
  }
}

struct DescriptorJob {
  Descriptor place;
  bool finished = false;
};

void* descriptor_thread(void* data) {
  auto* job = static_cast<DescriptorJob*>(data);
  try {
    pq::descriptor::run_descriptor_thread(&job->place);
    job->finished = true;
  } catch (...) {
    job->finished = false;
  }
  return nullptr;
}

[[noreturn]] void end(int status) {
  std::fflush(nullptr);
  // Tunnel clients outlive the launcher unless they were stopped; their output must too.
  pq::tunnel::hand_over_client_output();
  // Worker and reader threads may still run; leave without tearing down their state.
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  pq::platform::set_process_args(argc, argv);
  const auto& args = pq::platform::process_args();

  // The shell's services in the order they are initialised once the descriptor exists.
  std::vector<std::function<void(const Descriptor&)>> services = {
      [](const Descriptor& d) {
        pq::platform::register_fs_service(d.identifier);
        pq::platform::register_path_service(d.identifier);
        pq::platform::register_asset_scheme(d.identifier);
        pq::platform::register_download_handler();
      },
      [](const Descriptor&) { pq::platform::register_opener_service(); },
      [](const Descriptor& d) { pq::platform::register_notification_service(d.product_name); },
      [](const Descriptor&) { pq::platform::register_dialog_service(); },
      [](const Descriptor& d) {
        pq::platform::configure_autostart(d.product_name, {kAutostartArg});
        pq::platform::register_autostart_service();
      },
      [&args](const Descriptor& d) {
        if (!pq::platform::claim_single_instance(d.identifier, args, pq::shell::on_second_instance)) end(0);
      },
      [&args](const Descriptor& d) {
        pq::platform::deep_link_set_product_name(d.product_name);
        pq::platform::deep_link_init(d.url_schemes, args);
        pq::platform::register_deep_link_service();
      },
  };
  (void)pq::tunnel::frpc_processes();
  pq::platform::set_app_command_handler(
      [](const std::string& name, const nlohmann::json& arguments, pq::platform::Reply reply) {
        return pq::app::dispatch_command(pq::app::program_commands(), name, arguments, std::move(reply));
      });

  DescriptorJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  int made = pthread_attr_setstacksize(&attr, kDescriptorStack);
  if (made == 0) made = pthread_create(&thread, &attr, descriptor_thread, &job);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(made));
    end(101);
  }
  pthread_setname_np(thread, "descriptor");
  pthread_join(thread, nullptr);
  if (!job.finished) {
    std::fprintf(stderr, "构建应用程序描述失败: 描述在创建过程中异常结束\n");
    end(101);
  }
  pq::platform::set_descriptor(std::move(job.place));

  for (auto& init : services) init(pq::platform::descriptor());
  pq::platform::add_page_route("/deployment.json", "application/json", pq::shell::deployment_json);
  if (auto built = pq::platform::build_app(); !built) {
    std::fprintf(stderr, "运行应用程序失败: %s\n", built.error().c_str());
    end(101);
  }
  end(pq::platform::run_app({setup_app, handle_run_event}));
}
