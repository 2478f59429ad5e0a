// The settings record and the exact text of config.json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"

namespace pq::shell {

struct Config {
  std::optional<std::map<std::string, std::string>> env_vars;
  std::optional<uint32_t> config_version;
  std::optional<std::string> frpc_version;
  std::optional<std::string> frpc_filename;
  std::optional<std::string> qel_version;
  bool operator==(const Config&) const = default;
};

// Exact file format of config.json (pretty-printed, fixed key order, no trailing newline).
// Throws the JSON library's exception for text that is not UTF-8.
std::string serialize_config(const Config& config);
// Parse errors carry the reader's description with line and column.
Result<Config> parse_config(const std::string& text);

// The JSON library's message without its "[json.exception.…] " tag.
std::string json_error_cause(const char* what);

}  // namespace pq::shell
