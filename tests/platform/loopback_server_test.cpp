/*
 * Runs the loopback HTTP server on a real port and talks to it over raw sockets. The handler
 * records each request it is given and answers with the target; the target chosen as the last one
 * also tells the server to stop. A test therefore ends its server with that request before it
 * reads the record. The cases cover reading the request line, dropping slow or surplus
 * connections, and leaving no thread or socket behind.
 */
#include "platform/common/loopback_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/sockets.h"

namespace pq::platform {
namespace {

using pq::testing::RawConnection;
using pq::testing::status_line;

// A server that answers every request 200 with its target, remembering what it saw.
struct Recorder {
  // The handler and the test body run on different threads, so both take this lock before they
  // touch the list.
  std::mutex mutex;
  std::vector<RawRequest> seen;
};

// Ends a server that is still running.
void finish(uint16_t port) {
  // Works only for servers started with the default last target, "/last". The request is recorded
  // too, so it adds one to the size of seen.
  RawConnection client(port);
  ASSERT_TRUE(client.send("GET /last HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(status_line(client.answer()), "HTTP/1.1 200 OK");
}

size_t server_threads() { return pq::testing::threads_named("loopback-http"); }

size_t open_sockets() {
  size_t count = 0;
  // Each open descriptor is a link here, and those of sockets read "socket:[...]". A descriptor
  // that closes during the walk gives an error and an empty path, which is not counted.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    count += std::filesystem::read_symlink(fd.path(), ec).string().starts_with("socket:");
  }
  return count;
}

bool settles(const std::function<bool()>& done) {
  // Up to 500 waits of 10 ms, about five seconds in all; the condition is asked once more at the
  // end.
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

uint16_t start(std::shared_ptr<Recorder> recorder, LoopbackLimits limits, const std::string& last_target = "/last") {
  auto socket = bind_loopback();
  EXPECT_TRUE(socket.ok()) << socket.error();
  // Read before the socket is moved into the server below.
  uint16_t port = socket->port;
  auto served = serve_loopback(
      std::move(socket.value()),
      [recorder, last_target](const RawRequest& request) {
        std::lock_guard lock(recorder->mutex);
        recorder->seen.push_back(request);
        // The last field is true only for the last target and makes this the server's final
        // answer.
        return RawAnswer{200, "text/plain", request.target, request.target == last_target};
      },
      limits);
  EXPECT_TRUE(served.ok());
  return port;
}

TEST(LoopbackServer, ReadsTheRequestLineAsSent) {
  auto recorder = std::make_shared<Recorder>();
  uint16_t port = start(recorder, {});
  // The first two show that a second '?', percent signs, an unusual method and bare line feeds are
  // accepted. The others break the form "method target version": a doubled space, no version, an
  // empty method.
  const std::pair<std::string, std::string> cases[] = {
      {"GET /a?b?c HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
      {"M-SEARCH /%zz%00 HTTP/1.0\n\n", "HTTP/1.1 200 OK"},
      {"GET /two  spaces HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /no-version\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {" /no-method HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& [request, status] : cases) {
    RawConnection client(port);
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(status_line(client.answer()), status) << request;
  }
  finish(port);
  std::lock_guard lock(recorder->mutex);
  // Two accepted requests and the "/last" of finish; those answered 400 never reach the handler.
  ASSERT_EQ(recorder->seen.size(), 3u);
  EXPECT_EQ(recorder->seen[0].method, "GET");
  EXPECT_EQ(recorder->seen[0].target, "/a?b?c");
  EXPECT_EQ(recorder->seen[1].method, "M-SEARCH");
  EXPECT_EQ(recorder->seen[1].target, "/%zz%00");
}

TEST(LoopbackServer, DropsConnectionsPastTheirDeadlineOrBeyondTheLimit) {
  auto recorder = std::make_shared<Recorder>();
  LoopbackLimits limits;
  limits.deadline = std::chrono::milliseconds(300);
  limits.max_connections = 3;
  uint16_t port = start(recorder, limits);

  // A head that never ends is closed without an answer once its time is up.
  RawConnection stalled(port);
  ASSERT_TRUE(stalled.send("GET /stalled HTTP/1.1\r\n"));
  EXPECT_EQ(stalled.answer(), "");

  // The oldest unanswered connections make room for new ones.
  std::vector<std::unique_ptr<RawConnection>> idle;
  // Five idle connections and the fresh one exceed the limit of three, yet the newest must be
  // served.
  for (int i = 0; i < 5; ++i) idle.push_back(std::make_unique<RawConnection>(port));
  RawConnection fresh(port);
  ASSERT_TRUE(fresh.send("GET /fresh HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(status_line(fresh.answer()), "HTTP/1.1 200 OK");
  EXPECT_EQ(idle[0]->answer(), "");
  finish(port);
  std::lock_guard lock(recorder->mutex);
  // "/fresh" and "/last": the head that never ended was not passed to the handler.
  ASSERT_EQ(recorder->seen.size(), 2u);
  EXPECT_EQ(recorder->seen[0].target, "/fresh");
}

TEST(LoopbackServer, ALastAnswerClosesThePortAndEndsTheThread) {
  auto recorder = std::make_shared<Recorder>();
  // Sockets of a server still winding down would spoil the count taken next.
  ASSERT_TRUE(settles([] { return server_threads() == 0; })) << "servers of other tests are still running";
  const size_t sockets = open_sockets();
  {
    // The block closes the test's own client sockets before the sockets are counted again.
    uint16_t port = start(recorder, {});
    RawConnection probe(port);
    ASSERT_TRUE(probe.send("GET /probe HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(status_line(probe.answer()), "HTTP/1.1 200 OK");
    EXPECT_EQ(server_threads(), 1u);
    RawConnection waiting(port);
    RawConnection last(port);
    ASSERT_TRUE(last.send("GET /last HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(status_line(last.answer()), "HTTP/1.1 200 OK");
    EXPECT_EQ(waiting.answer(), "") << "other connections are closed with the server";
    EXPECT_FALSE(RawConnection(port).connected());
  }
  EXPECT_TRUE(settles([] { return server_threads() == 0; }));
  EXPECT_EQ(open_sockets(), sockets);
}

}  // namespace
}  // namespace pq::platform
