#include "platform/common/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/common/files.h"

namespace pq::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After the answer, the client's remaining bytes are read away for a moment: closing a
// socket with unread input resets it, and a reset can destroy the answer in flight.
constexpr auto kDrainTime = std::chrono::seconds(1);

enum class Stage { Reading, Writing, Draining };

struct Connection {
  UniqueFd fd;
  // Set on arrival, restarted when an answer is queued, and at most shortened for draining.
  Clock::time_point deadline;
  Stage stage = Stage::Reading;
  std::string head;
  std::string out;
  size_t written = 0;
  bool last = false;
  // Marks the entry for removal. Only the top of the run loop erases entries, so references and
  // indexes stay valid during a round.
  bool closed = false;
};

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "";
  }
}

std::string answer_text(const RawAnswer& answer) {
  std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  if (!answer.content_type.empty()) text += "Content-Type: " + answer.content_type + "\r\n";
  text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
  return text + answer.body;
}

// Where the head ends (after its blank line), if it has ended.
std::optional<size_t> head_end(std::string_view bytes) {
  size_t crlf = bytes.find("\r\n\r\n");
  size_t lf = bytes.find("\n\n");
  // npos is the largest size_t, so min picks the ending that was found, or the earlier of two.
  // "GET / HTTP/1.1" with two CRLFs matches at 14 and ends at 18.
  size_t end = std::min(crlf == std::string_view::npos ? crlf : crlf + 4, lf == std::string_view::npos ? lf : lf + 2);
  if (end == std::string_view::npos) return std::nullopt;
  return end;
}

// "<method> SP <target> SP HTTP/<version>", the method and target as sent.
std::optional<RawRequest> request_line(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  size_t first = line.find(' ');
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Refuses an empty method, a missing second space and an empty target. "GET /cb?x=1 HTTP/1.1"
  // has its spaces at 3 and 11, so the target is the 7 characters from 4.
  if (first == 0 || second == std::string_view::npos || second == first + 1) return std::nullopt;
  std::string_view version = line.substr(second + 1);
  if (!version.starts_with("HTTP/") || version.find(' ') != std::string_view::npos) return std::nullopt;
  return RawRequest{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1))};
}

class Server {
 public:
  Server(UniqueFd listener, RawHandler handler, LoopbackLimits limits)
      : listener_(std::move(listener)), handler_(std::move(handler)), limits_(limits) {}

  void run() {
    std::vector<pollfd> polled;
    for (;;) {
      std::erase_if(connections_, [](const auto& c) { return c->closed; });
      if (!listener_ && connections_.empty()) return;

      polled.clear();
      // The listener, when polled, is entry 0, and the connections follow in their own order; the
      // index arithmetic below relies on this.
      if (listener_ && !accept_paused_) polled.push_back({listener_.get(), POLLIN, 0});
      for (const auto& c : connections_) {
        polled.push_back({c->fd.get(), static_cast<short>(c->stage == Stage::Writing ? POLLOUT : POLLIN), 0});
      }
      int waited = ::poll(polled.data(), polled.size(), timeout());
      // An interrupted wait leaves revents at zero, so that round only checks deadlines.
      if (waited < 0 && errno != EINTR) return;
      accept_paused_ = false;

      size_t at = 0;
      // One entry more than there are connections means the listener was polled this round.
      if (listener_ && polled.size() > connections_.size()) {
        if (polled[at++].revents & POLLIN) accept_all();
      }
      // Connections accepted just now were not polled; they are looked at next round.
      const size_t polled_count = polled.size() - at;
      // Accepting appends and closing only marks, so polled entries still line up with their
      // connections.
      for (size_t i = 0; i < polled_count && i < connections_.size(); ++i) {
        Connection& c = *connections_[i];
        short events = polled[at + i].revents;
        // An earlier step of this round, such as make_room or a last answer, may have closed this
        // one. Error and hang-up events pass too: the recv or send then meets the failure.
        if (c.closed || !events) continue;
        if (c.stage == Stage::Writing) {
          write_some(c);
        } else {
          read_some(c);
        }
      }
      const auto now = Clock::now();
      for (auto& c : connections_) {
        if (!c->closed && now >= c->deadline) close(*c);
      }
    }
  }

 private:
  int timeout() const {
    if (accept_paused_) return 100;
    // Without connections there is no deadline, so the wait lasts until a client arrives.
    if (connections_.empty()) return -1;
    auto nearest = connections_.front()->deadline;
    for (const auto& c : connections_) nearest = std::min(nearest, c->deadline);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
    // The cast cuts off fractions: 4.7 ms left becomes 4, and the added 1 keeps poll from waking
    // early and spinning. An overdue deadline clamps to 0.
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
  }

  void accept_all() {
    for (;;) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the pending connection stays queued; try again shortly
        // rather than spin on a listener that stays readable.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) accept_paused_ = true;
        return;
      }
      // Before the new connection is added, so that it cannot be the one dropped.
      make_room();
      auto c = std::make_unique<Connection>();
      c->fd.reset(fd);
      // Not extended by later reads, so a client sending a byte at a time still runs out of time.
      c->deadline = Clock::now() + limits_.deadline;
      connections_.push_back(std::move(c));
    }
  }

  // The newest connection is the one most likely to be the browser's.
  void make_room() {
    // Closed entries remain in the list until the next round, so its size would overcount.
    size_t open = std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->closed; });
    if (open < limits_.max_connections) return;
    // The list is in order of arrival, so the first match is the oldest. Connections already being
    // answered go only when none is still reading.
    for (auto& c : connections_) {
      if (!c->closed && c->stage == Stage::Reading) return close(*c);
    }
    for (auto& c : connections_) {
      if (!c->closed) return close(*c);
    }
  }

  void close(Connection& c) {
    c.fd.reset();
    c.closed = true;
  }

  void read_some(Connection& c) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (n == 0) return close(c);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) close(c);
        break;
      }
      if (c.stage == Stage::Draining) continue;
      c.head.append(buffer, static_cast<size_t>(n));
      // Checked after each append, so the head exceeds the limit by one buffer at most.
      if (c.head.size() > limits_.max_head_bytes) break;
    }
    if (c.stage == Stage::Reading && !c.closed) take_head(c);
  }

  void take_head(Connection& c) {
    auto end = head_end(c.head);
    // A head whose end lies past the limit is refused even if it arrived complete. Body bytes
    // behind a short head do not count against it.
    if (end && *end > limits_.max_head_bytes) end.reset();
    if (!end) {
      if (c.head.size() > limits_.max_head_bytes) answer(c, RawAnswer{431, "text/plain", reason(431), false});
      // The head is still incomplete: keep the bytes and wait for the next read or the deadline.
      return;
    }
    auto request = request_line(std::string_view(c.head).substr(0, *end));
    if (!request) return answer(c, RawAnswer{400, "text/plain", reason(400), false});
    if (!listener_) return close(c);  // a last answer has been given
    // The handler must not throw: nothing on this thread catches, and an escaping exception would
    // end the process.
    answer(c, handler_(*request));
  }

  void answer(Connection& c, const RawAnswer& answer) {
    c.head.clear();
    c.head.shrink_to_fit();
    c.out = answer_text(answer);
    c.stage = Stage::Writing;
    c.deadline = Clock::now() + limits_.deadline;
    if (answer.last) {
      c.last = true;
      listener_.reset();
      for (auto& other : connections_) {
        // Marked, not erased, because run is walking the same list further up the stack.
        if (other.get() != &c && !other->closed) close(*other);
      }
    }
    // Tries at once instead of waiting for a poll round; whatever does not fit goes out on
    // POLLOUT.
    write_some(c);
  }

  void write_some(Connection& c) {
    while (c.written < c.out.size()) {
      // MSG_NOSIGNAL turns a write to a vanished client into an error instead of a SIGPIPE, which
      // would by default kill the process.
      ssize_t n = ::send(c.fd.get(), c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) close(c);
        return;
      }
      c.written += static_cast<size_t>(n);
    }
    ::shutdown(c.fd.get(), SHUT_WR);
    c.out.clear();
    c.stage = Stage::Draining;
    // The drain may shorten the time left but never extend it.
    c.deadline = std::min(c.deadline, Clock::now() + kDrainTime);
  }

  UniqueFd listener_;
  RawHandler handler_;
  LoopbackLimits limits_;
  std::vector<std::unique_ptr<Connection>> connections_;
  bool accept_paused_ = false;
};

std::string errno_text() { return std::generic_category().message(errno); }

}  // namespace

Result<LoopbackSocket> bind_loopback() {
  LoopbackSocket socket;
  socket.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.fd) return fail(errno_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(errno_text());
  // From here on clients can connect; they queue until serve_loopback starts accepting.
  if (::listen(socket.fd.get(), SOMAXCONN) != 0) return fail(errno_text());
  socklen_t length = sizeof address;
  if (::getsockname(socket.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(errno_text());
  socket.port = ntohs(address.sin_port);
  return socket;
}

Result<void> serve_loopback(LoopbackSocket socket, RawHandler handler, LoopbackLimits limits) {
  auto server = std::make_unique<Server>(std::move(socket.fd), std::move(handler), limits);
  try {
    // The thread owns the server, and with it the listener and handler. If the thread cannot
    // start, destroying the lambda closes the listener. Whatever the handler refers to must live
    // as long as the thread.
    std::thread([server = std::move(server)] {
      pthread_setname_np(pthread_self(), "loopback-http");
      server->run();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

}  // namespace pq::platform
