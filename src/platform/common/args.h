// Reads the arguments of one call by key, for the program's commands and the shell's services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::platform {

enum class Reader { Text, Boolean, Port, Integer, TextList, Any, OptionalText, OptionalJson };

struct ArgSpec {
  std::string key;
  Reader reader;
  bool operator==(const ArgSpec&) const = default;
};

// Every reader answers the exact argument error text: "invalid args `<key>` for command
// `<name>`: <cause>", the cause being "command <name> missing required key <key>" or the JSON
// reader's description. Given the declared arguments of its command, a read outside them is
// refused as the programming error it is.
class Args {
 public:
  Args(std::string command, const nlohmann::json& arguments) : command_(std::move(command)), arguments_(arguments) {}
  Args(std::string command, const nlohmann::json& arguments, const std::vector<ArgSpec>& declared)
      : command_(std::move(command)), arguments_(arguments), declared_(&declared) {}

  // Every read noted in reads and refused, so that a body shows what it reads without running.
  static Args noting(std::string command, std::vector<ArgSpec>& reads);

  Result<std::string> text(const std::string& key) const;
  Result<bool> boolean(const std::string& key) const;
  Result<uint16_t> port(const std::string& key) const;
  Result<int64_t> integer(const std::string& key) const;
  Result<std::vector<std::string>> text_list(const std::string& key) const;
  Result<nlohmann::json> any(const std::string& key) const;  // null accepted
  Result<std::optional<std::string>> optional_text(const std::string& key) const;
  Result<std::optional<nlohmann::json>> optional_json(const std::string& key) const;

  // Runs the declared readers in their order: the first one's error.
  Result<void> check() const;

  const std::string& command() const { return command_; }

 private:
  // The member for key (nullptr when absent), or the refusal of a read outside the declared.
  Result<const nlohmann::json*> member(const std::string& key, Reader reader) const;
  // The same for a key that must be given: the missing-key error when it is absent.
  Result<const nlohmann::json*> required(const std::string& key, Reader reader) const;

  std::string command_;
  const nlohmann::json& arguments_;
  const std::vector<ArgSpec>* declared_ = nullptr;
  std::vector<ArgSpec>* noted_ = nullptr;
};

}  // namespace pq::platform
