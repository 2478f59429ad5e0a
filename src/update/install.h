// Download and install of a self-update through the shell's updater service, with its
// progress on standard output and as events, and the listeners of the updater's own
// status notifications.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "platform/desktop/updater.h"

namespace pq::update {

// The service with the program's own settings: the feed, the built-in public key, the
// launcher version and this platform's target.
Result<platform::updater::Updater> obtain_updater();

// The whole flow (check, download, verify, install) with the service that obtain gives.
// Answers null after an install, else the error text.
using ObtainUpdater = std::function<Result<platform::updater::Updater>()>;
Result<nlohmann::json> run_update_flow(const ObtainUpdater& obtain);

// The commands download_and_install_update and install_update.
Result<nlohmann::json> download_and_install_update();
Result<nlohmann::json> install_update(const ObtainUpdater& obtain = obtain_updater);

// Percentages as events show them: one decimal and "%", independent of the locale.
std::string percent_text(double percent, int decimals);

// Relays one updater status notification, given as its payload text, to the page's events.
void relay_update_status(const std::string& payload);
void print_update_available(const std::string& payload);
void print_update_status(const std::string& payload);

// A notification's payload as text: a string as it stands, anything else as JSON text.
std::string payload_text(const nlohmann::json& payload);

// The two printing listeners, registered once at start.
void register_update_status_listeners();

// Clears what installs killed half-way left beside the running program.
void remove_install_leftovers();

}  // namespace pq::update
