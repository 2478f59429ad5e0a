// Desktop services that start-up wires together. Everything here runs on the GTK main
// thread unless it says otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/result.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWindow GtkWindow;

namespace pq::platform {

// --- window layer (src/platform/window*) ---
// Called once with the web context, before the first web view is made (URI schemes,
// downloads, automation).
void on_web_context(std::function<void(WebKitWebContext*)> hook);
GtkWindow* find_gtk_window(const std::string& label);

// --- single instance (src/platform/single_instance*) ---
using SecondInstanceHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
// True when this process now owns the instance's bus name. False when another instance
// runs and has been handed this process's arguments and working directory; the caller
// then exits with status 0. The handler runs later, on the bus connection's thread.
bool claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                           SecondInstanceHandler on_second_instance);

// --- URL scheme (src/platform/deep_link*) ---
// Applies the scheme stage to the process's own arguments (the link at start).
void deep_link_init(const std::vector<std::string>& schemes, const std::vector<std::string>& args);
// The scheme stage of a hand-over: records and emits "deep-link://new-url" for exactly
// one absolute URL of a known scheme. Runs on the bus thread.
void deep_link_handle_args(const std::vector<std::string>& args);
// Where a registration writes its entry and which desktop tools it runs.
struct SchemeRegistrationPlaces {
  std::filesystem::path applications;
  std::string update_desktop_database;
  std::string xdg_mime;
  std::string path;  // the PATH the tools run with (they start programs of their own)
};
// Resolved from the environment as it is now; PATH is followed by the system's own
// program folders, so a tool is found whatever PATH holds.
SchemeRegistrationPlaces scheme_registration_places();
// Writes the "-handler.desktop" entry and runs update-desktop-database and xdg-mime.
Result<void> deep_link_register(const std::string& scheme);
Result<void> deep_link_register(const std::string& scheme, const SchemeRegistrationPlaces& places);

// --- tray (src/shell/tray*) ---
struct TrayActions {
  std::function<void()> kill_recorded_tunnels;  // drains the tunnel table with SIGKILL
};
Result<void> create_tray_menu(TrayActions actions);

}  // namespace pq::platform
