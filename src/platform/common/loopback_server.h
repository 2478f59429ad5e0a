// A small HTTP/1.1 responder on 127.0.0.1, run by one thread that serves every connection
// at once: a slow or stalled client never holds up another. Each connection carries one
// request; its head is read up to a size and a time limit and handed over with the
// request target exactly as sent. The body, if any, is not read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/common/files.h"

namespace pq::platform {

struct RawRequest {
  std::string method;
  std::string target;  // byte for byte from the request line
};

struct RawAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  // The server closes its port at once and ends once this answer is written.
  bool last = false;
};

struct LoopbackLimits {
  size_t max_head_bytes = 16 * 1024;
  // From the connection's arrival to the end of its head, and again for writing the answer.
  std::chrono::milliseconds deadline{10000};
  // Beyond this the oldest unanswered connection is dropped to make room for the newest.
  size_t max_connections = 32;
};

// Called on the server's thread, once per complete request head.
using RawHandler = std::function<RawAnswer(const RawRequest&)>;

// A listening socket on 127.0.0.1 at a port the system picked.
struct LoopbackSocket {
  UniqueFd fd;
  uint16_t port = 0;
};
Result<LoopbackSocket> bind_loopback();

// Starts the server's thread (detached) on the socket. The thread lives until an answer
// marked last has been written; on failure the socket is closed.
Result<void> serve_loopback(LoopbackSocket socket, RawHandler handler, LoopbackLimits limits = {});

}  // namespace pq::platform
