// URL-scheme service: the desktop handler entry, the current link and the
// "deep-link://new-url" event.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pq::platform {

// The name written as the handler entry's Name (default: the descriptor's product name).
void deep_link_set_product_name(std::string name);

// The link recorded from the start arguments or the latest hand-over.
std::optional<std::string> deep_link_current();

// The one link of an argument list (program path first) when it is exactly one absolute
// URL of one of the schemes.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& schemes,
                                               const std::vector<std::string>& args);

// Creates the entry with the fixed lines, or puts the MIME type at the front of an
// existing entry's MimeType list; an entry that already lists it is not touched.
Result<void> write_handler_entry(const std::filesystem::path& entry, const std::string& product_name,
                                 const std::string& exec_path, const std::string& mime_type);

// $XDG_DATA_HOME/applications (when absolute) or ~/.local/share/applications.
Result<std::filesystem::path> user_applications_dir();
// "<program file name>-handler.desktop".
std::string handler_entry_name();

// Applies the scheme stage to the process's own arguments (the link at start).
void deep_link_init(const std::vector<std::string>& schemes, const std::vector<std::string>& args);
// The scheme stage of a hand-over: records and emits "deep-link://new-url" for exactly
// one absolute URL of a known scheme. Runs on the bus thread.
void deep_link_handle_args(const std::vector<std::string>& args);

// Where a registration writes its entry and which desktop tools it runs.
struct SchemeRegistrationPlaces {
  Result<std::filesystem::path> applications;  // fails without a usable home folder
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

// Registers plugin:deep-link|get_current, is_registered, register and unregister.
void register_deep_link_service();

}  // namespace pq::platform
