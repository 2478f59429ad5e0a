// A plain loopback client and process counters shared by the native tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pq::testing {

// A plain socket to 127.0.0.1, so a request goes out byte for byte as written.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes);
  // Everything the server writes until it closes the connection (at most 20 s).
  std::string answer();

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The first line of an HTTP answer, and what follows its head.
std::string status_line(const std::string& answer);
std::string body_of(const std::string& answer);

size_t thread_count();
// Threads of this process whose name is the given one.
size_t threads_named(const std::string& name);

}  // namespace pq::testing
