/*
 * Takes the shell from start-up to exit status. run_app initialises GTK unless build_app already
 * did, registers the services and event sink, makes the windows, runs setup, and only then reports
 * Ready and releases the held calls. The GTK loop blocks until something quits it, after which the
 * exit events are delivered.
 */
#include "platform/webview/run_loop.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/webview/bridge_channel.h"
#include "platform/webview/descriptor.h"
#include "platform/webview/event_delivery.h"
#include "platform/webview/main_queue.h"
#include "platform/webview/window.h"
#include "platform/webview/window_services.h"

namespace pq::platform {
namespace {

std::vector<std::string>& args() {
  static std::vector<std::string> instance;
  return instance;
}

bool g_built = false;

}  // namespace

void set_process_args(int argc, char** argv) { args().assign(argv, argv + argc); }

const std::vector<std::string>& process_args() { return args(); }

Result<void> build_app() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("无法初始化 GTK: 没有可用的图形显示");
  g_built = true;
  return {};
}

int run_app(const RunHooks& hooks) {
  if (!g_built) {
    if (auto built = build_app(); !built) {
      std::fprintf(stderr, "%s\n", built.error().c_str());
      return 101;
    }
  }
  register_window_services();
  install_window_sink();
  set_loop_running(true);
  for (const auto& config : descriptor().windows) {
    if (auto made = create_window(config); !made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      return 101;
    }
  }
  if (hooks.setup) {
    if (auto setup = hooks.setup(); !setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
      std::fflush(stderr);
      set_loop_running(false);
      return 1;
    }
  }
  if (hooks.on_run_event) hooks.on_run_event(RunEvent::Ready);
  release_held_calls();
  // Setup or the Ready handler may have closed the last window or requested an exit already;
  // entering the loop then could block with nothing left to end it. A negative status means no
  // exit was requested.
  if (!all_windows().empty() && requested_exit_status() < 0) gtk_main();
  set_loop_running(false);
  if (hooks.on_run_event) {
    hooks.on_run_event(RunEvent::ExitRequested);
    hooks.on_run_event(RunEvent::Exit);
  }
  int status = requested_exit_status();
  return status < 0 ? 0 : status;
}

}  // namespace pq::platform
