// Runs one desktop service the way the launcher does and reports on standard output.
// The mode comes from DESKTOP_HOST_MODE, so the argument list stays the one a user gives.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "platform/desktop/deep_link.h"
#include "platform/desktop/dialog.h"
#include "platform/desktop/notification.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/single_instance.h"
#include "platform/webview/bridge_router.h"
#include "platform/webview/events.h"
#include "shell/second_instance.h"
#include "shell/tray.h"
#include "tunnel/process_table.h"

namespace {

// Picks one mode from the environment in main, runs the matching desktop service and reports each
// outcome as a line on standard output. The instance and tray modes print a line when they are up
// and then stay in a main loop until the process is ended from outside. The open, notify and
// dialog modes print their result and end by themselves. Each line is flushed as it is written,
// because output to a pipe is otherwise held in a buffer and a parent waiting for READY would see
// nothing while the loop runs.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A variable that is set but empty counts as unset, so the fallback applies to both.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

int run_instance(const std::vector<std::string>& args) {
  // Listening starts before the link and instance calls, so an event raised during them is printed
  // too. Each event becomes one line of name and JSON payload, such as EVENT second-instance [].
  pq::platform::listen_native(
      "", [](const std::string& name, const nlohmann::json& payload) { say("EVENT " + name + " " + payload.dump()); });
  pq::platform::deep_link_init({"pelimor"}, args);
  // A refused claim ends this start with 0 before READY is printed, which is how a reader tells a
  // second start from the instance.
  if (!pq::platform::claim_single_instance(env_or("DESKTOP_HOST_ID", "com.pm-qel.app"), args,
                                           pq::shell::on_second_instance)) {
    return 0;
  }
  auto current = pq::platform::deep_link_current();
  // Both branches are made JSON so that they share a type. A link prints in quotes and a missing
  // one as CURRENT null.
  say("CURRENT " + (current ? nlohmann::json(*current) : nlohmann::json(nullptr)).dump());
  say("READY");
  // Nothing here quits this loop, so the process runs until it is killed.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

pid_t spawn_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "600", nullptr);
    // Reached only when execlp fails. _exit skips the exit handlers and buffered output that the
    // child copied from its parent.
    _exit(127);
  }
  return pid;
}

// The exit codes tell the failures apart: 2 for no display, 1 for a tray that could not be made, 3
// when gtk_main returns.
int run_tray() {
  if (!gtk_init_check(nullptr, nullptr)) {
    say("TRAY ERR no display");
    return 2;
  }
  // The icon comes from the descriptor, as in the launcher.
  pq::platform::set_descriptor(pq::descriptor::build_descriptor());
  auto& table = pq::tunnel::frpc_processes();
  {
    // The inner block lets go of the table's lock before the menu is made and the loop starts, so
    // menu actions do not run with it held.
    std::lock_guard lock(table.mutex);
    // Text that is not a number gives 0, and then no sleepers are started.
    const int count = std::atoi(env_or("DESKTOP_HOST_CHILDREN", "0").c_str());
    for (int i = 0; i < count; ++i) {
      pid_t pid = spawn_sleeper();
      table.entries["t" + std::to_string(i)] = pq::tunnel::ProcessInfo{pid, 0};
      // The process id is printed so that a reader can check later whether this child is still
      // alive.
      say("CHILD " + std::to_string(pid));
    }
    // An entry whose process has already ended on its own, left unreaped as the table keeps them.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    siginfo_t info{};
    // Waiting makes sure the child has ended before it is recorded. WNOWAIT leaves it unreaped, so
    // its process id cannot pass to another process meanwhile.
    waitid(P_PID, static_cast<id_t>(gone), &info, WEXITED | WNOWAIT);
    table.entries["gone"] = pq::tunnel::ProcessInfo{gone, 0};
  }
  pq::shell::TrayActions actions;
  actions.kill_recorded_tunnels = [] {
    pq::tunnel::kill_recorded_processes();
    say("KILLED");
  };
  auto made = pq::shell::create_tray_menu(actions);
  say(made ? "TRAY OK" : "TRAY ERR " + made.error());
  if (!made) return 1;
  gtk_main();
  return 3;
}

int run_open(const std::vector<std::string>& args) {
  // The opener's scope comes from the descriptor, as in the launcher.
  pq::platform::set_descriptor(pq::descriptor::build_descriptor());
  // args[0] is the program path, so the address is args[1]. Without one an empty address is passed
  // on, and a failure shows in the ERR line, not in the exit code.
  auto opened = pq::platform::open_url(args.size() > 1 ? args[1] : "");
  say(opened ? "OK" : "ERR " + opened.error());
  return 0;
}

int run_notify(const std::vector<std::string>& args) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The callback has to arrive while the loop is running, since a quit made before g_main_loop_run
  // has no effect.
  pq::platform::send_notification("Pelimor-Qel", args.size() > 1 ? args[1] : "", args.size() > 2 ? args[2] : "",
                                  [loop](pq::Result<void> sent) {
                                    say(sent ? "OK" : "ERR " + sent.error());
                                    g_main_loop_quit(loop);
                                  });
  g_main_loop_run(loop);
  return 0;
}

// Opens each dialog through the bridge, answers it as the user would and prints the reply.
int run_dialog() {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  pq::platform::set_descriptor(pq::descriptor::build_descriptor());
  pq::platform::register_dialog_service();
  struct Step {
    const char* command;
    nlohmann::json args;
    int response;
  };
  // The steps cover a missing title and kind, markup characters in the text, and closing the
  // window, which GTK reports as GTK_RESPONSE_DELETE_EVENT.
  const Step steps[] = {
      {"message", {{"message", "保存完成"}, {"title", "提示"}, {"kind", "info"}}, GTK_RESPONSE_OK},
      {"ask", {{"message", "确认退出？"}, {"kind", "warning"}}, GTK_RESPONSE_YES},
      {"ask", {{"message", "确认退出？"}}, GTK_RESPONSE_NO},
      {"confirm", {{"message", "<b>删除</b>"}, {"kind", "error"}}, GTK_RESPONSE_OK},
      {"confirm", {{"message", "删除"}}, GTK_RESPONSE_DELETE_EVENT},
  };
  for (const auto& step : steps) {
    // Stays empty until the reply callback fills it, which may be after route_call has returned.
    std::optional<pq::Result<nlohmann::json>> answer;
    pq::platform::route_call({"main", "pq://localhost", true}, std::string("plugin:dialog|") + step.command, step.args,
                             pq::platform::make_reply([&](pq::Result<nlohmann::json> r) { answer.emplace(r); }));
    GtkMessageDialog* dialog = nullptr;
    // Looks up to 1000 times with 10 ms between tries, so about ten seconds pass before NO DIALOG
    // is reported.
    for (int i = 0; i < 1000 && !dialog; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        // The visibility check passes over a dialog that an earlier step has left hidden.
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          dialog = GTK_MESSAGE_DIALOG(w->data);
        }
      }
      // Frees the list only, since the windows in it are not owned here.
      g_list_free(windows);
      if (!dialog) g_usleep(10000);
    }
    if (!dialog) {
      say("NO DIALOG");
      return 1;
    }
    g_autofree char* text = nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    say(std::string("DIALOG ") +
        nlohmann::json({{"text", text ? text : ""}, {"title", title ? title : ""}, {"type", static_cast<int>(type)}})
            .dump());
    // Emits the response signal as a button press would, and the loop below then runs until the
    // reply has come.
    gtk_dialog_response(GTK_DIALOG(dialog), step.response);
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    say(answer->ok() ? "ANSWER " + answer->value().dump() : "ERROR " + answer->error());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program path stays in front, as in argv, so the first user argument is args[1] in every
  // mode.
  std::vector<std::string> args(argv, argv + argc);
  const std::string mode = env_or("DESKTOP_HOST_MODE", "instance");
  if (mode == "instance") return run_instance(args);
  if (mode == "tray") return run_tray();
  if (mode == "open") return run_open(args);
  if (mode == "notify") return run_notify(args);
  if (mode == "dialog") return run_dialog();
  say("unknown mode " + mode);
  return 2;
}
