// Sets environment variables for one test and puts back what they held.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/common/environment.h"

namespace pq::platform {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) put(name, value);
  }
  // nullopt: unset.
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.try_emplace(name, env_read(name));
    put(name, value);
  }

 private:
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      (void)env_write(name, *value);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace pq::platform
