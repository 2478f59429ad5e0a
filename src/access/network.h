// Network checks: TCP connect latency, a connection test of fixed targets, and the
// listening local ports from netstat and /proc.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::access {

// Connects again and again for about two seconds; every outcome is in the answer.
nlohmann::json tcp_ping(const std::string& host, uint16_t port);

// One GET to each of five targets, one after another.
Result<nlohmann::json> test_network_connection();

struct LocalPortEntry {
  uint16_t port = 0;
  std::optional<uint32_t> pid;
  std::optional<std::string> process;
};
struct LocalPortsReport {
  std::vector<LocalPortEntry> tcp;
  std::vector<LocalPortEntry> udp;
};
void to_json(nlohmann::json& j, const LocalPortEntry& entry);
void to_json(nlohmann::json& j, const LocalPortsReport& report);

// The process id -> name table from /proc/<pid>/cmdline.
std::map<uint32_t, std::string> process_names(const std::string& proc_dir = "/proc");
// The lines of `netstat -tunlp` output that name a listening port.
LocalPortsReport parse_netstat(const std::string& output, const std::map<uint32_t, std::string>& names);
Result<LocalPortsReport> get_local_ports();

}  // namespace pq::access
