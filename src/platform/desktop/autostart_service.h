// Start at login through an XDG autostart entry:
// ($XDG_CONFIG_HOME or ~/.config)/autostart/<name>.desktop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace pq::platform {

// What the start-at-login commands need; tests put a scripted one in its place.
class AutostartService {
 public:
  virtual ~AutostartService() = default;
  virtual Result<bool> is_enabled() = 0;  // the entry exists and is active
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

class XdgAutostart final : public AutostartService {
 public:
  // exec_path empty: the file that starts the program (platform::launched_program).
  XdgAutostart(std::string name, std::vector<std::string> args, std::filesystem::path exec_path = {});

  // In the user's configuration folder; fails without a usable home folder.
  Result<std::filesystem::path> entry_path() const;
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

 private:
  std::string name_;
  std::vector<std::string> args_;
  std::filesystem::path exec_path_;
};

// An Exec value: each argument quoted as desktop entries require when it needs it.
std::string desktop_exec_line(const std::vector<std::string>& argv);

// The process's service, set up once by start-up before commands run.
void configure_autostart(std::string name, std::vector<std::string> args);
AutostartService& autostart_service();

// Registers plugin:autostart|enable, disable and is_enabled.
void register_autostart_service();

}  // namespace pq::platform
