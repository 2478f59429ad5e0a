// Starting one tunnel client process per tunnel and streaming its output as events.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pq::tunnel {

// The environment settings that shape a client's command line and environment.
struct FrpcSettings {
  bool use_doh = false;
  bool debug = false;
  bool force_tls = false;
  bool bypass_proxy = false;
  std::optional<std::string> doh_addr;  // set and valid UTF-8
};

FrpcSettings read_frpc_settings();

// program, "-u", token, "-p", tunnel id, then the optional flags in their fixed order.
std::vector<std::string> frpc_argv(const std::string& program, const std::string& token, const std::string& tunnel_id,
                                   const FrpcSettings& settings);

// The launcher's environment for the child, with the proxy variables emptied when bypassing.
std::vector<std::string> frpc_environment(std::vector<std::string> snapshot, bool bypass_proxy);

// Every element double-quoted, blank-separated, the value after "-u" masked.
std::string printable_command_line(const std::vector<std::string>& argv);

inline constexpr const char* kAlreadyRunning = "该隧道已经在运行中";
inline constexpr const char* kClientMissing = "frpc 程序不存在，请先下载";

// Answers "启动成功" once the process runs and is recorded.
Result<std::string> start_frpc_instance(const std::string& id, const std::string& token, const std::string& tunnel_id);

enum class Stream { Out, Err };

// A longer output line reaches the page in pieces of this many bytes.
inline constexpr std::size_t kMaxOutputLine = 16 * 1024;
// The payload text of one reader's lines that may be on their way to the pages at once.
inline constexpr std::size_t kOutputInFlight = 256 * 1024;

// Reads the pipe to its end, one event "frpc-log-<id>" per UTF-8 line (or piece of a long
// one); waits while its earlier lines still wait for the pages. Closes the pipe.
void forward_frpc_output(int fd, std::string event_name, Stream stream);

// For the end of the launcher: every client output pipe still open gets a reader of its
// own that discards what the client writes, so that a client kept running is not killed
// by a pipe without a reader.
void hand_over_client_output();

}  // namespace pq::tunnel
