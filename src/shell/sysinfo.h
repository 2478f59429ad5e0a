// What the page is told about this build and this machine, and the data directory's
// place on disk.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace pq::shell {

// "build." + "YYMMDD_HHMM_<7 hex digits of the revision>", fixed when the program was built.
std::string build_info();
// Operating system and processor the program was built for, e.g. "linux-x86_64".
std::string system_info();
// The loaded settings' qel_version, or the launcher's own version when it is absent.
Result<std::string> qel_version();

// The distribution's description from the contents of /etc/os-release and /proc/version
// (absent when a file could not be read as UTF-8 text).
std::string describe_distribution(const std::optional<std::string>& os_release,
                                  const std::optional<std::string>& proc_version);
std::string detailed_system_info();

// The data directory as text; bytes that are not UTF-8 become U+FFFD.
std::string app_data_dir_text();
// Recreates the data directory when it has gone and starts xdg-open on it, without waiting.
Result<void> open_app_data_dir();

}  // namespace pq::shell
