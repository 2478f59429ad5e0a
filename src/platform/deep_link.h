// URL-scheme service: the desktop handler entry, the current link and the
// "deep-link://new-url" event.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/result.h"

namespace pq::platform {

// The name written as the handler entry's Name (default "Pelimor-Qel").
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
std::filesystem::path user_applications_dir();
// "<program file name>-handler.desktop".
std::string handler_entry_name();

// Registers plugin:deep-link|get_current, is_registered, register and unregister.
void register_deep_link_service();

}  // namespace pq::platform
