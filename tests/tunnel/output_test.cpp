#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/common/files.h"
#include "platform/webview/events.h"
#include "support.h"
#include "tunnel/process_table.h"
#include "tunnel/start.h"
#include "tunnel/text.h"

namespace pq::tunnel {
namespace {

using namespace testing;
using platform::UniqueFd;

std::vector<std::string> split(const std::vector<std::string>& chunks, size_t max_line) {
  std::vector<std::string> lines;
  LineSplitter splitter(max_line);
  const LineSplitter::Sink sink = [&](std::string_view line) { lines.emplace_back(line); };
  for (const auto& chunk : chunks) splitter.feed(chunk, sink);
  splitter.finish(sink);
  return lines;
}

TEST(LineSplitter, CutsLinesAndLongOnesIntoPiecesBetweenCharacters) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"line ends in any chunk", {"a\r", "\nb\n\nc"}, {"a", "b", "", "c"}},
      {"a line of exactly the bound is whole", {"12345678\n9"}, {"12345678", "9"}},
      {"longer lines come in pieces", {"1234", "56789abcdefghij\n"}, {"12345678", "9abcdefg", "hij"}},
      {"a character is never cut", {"1234567\xE6\xB1\x89\xE6\xB1\x89"}, {"1234567", "\xE6\xB1\x89\xE6\xB1\x89"}},
      {"a CR at the end of a piece waits for what follows", {"1234567\r9\n"}, {"1234567", "\r9"}},
      {"a line end right after a piece makes no empty line", {"12345678", "\r\nx\n"}, {"12345678", "x"}},
      {"nor does one after a piece and a CR", {"1234567", "8\r", "\n"}, {"12345678"}},
      {"the rest of a cut line keeps its CR rule", {"123456789\r", "\n"}, {"12345678", "9"}},
      {"a CR inside a piece stays", {"12\r45678abc\n"}, {"12\r45678", "abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, 8), c.lines) << c.what;
}

constexpr const char* kClient = "frpc_test_client";

class TunnelOutput : public ::testing::Test {
 protected:
  void SetUp() override { write_settings(kClient); }
  void TearDown() override { kill_recorded_processes(); }
  DataDir data;
  EventRecorder events;
};

// A client that writes no line end is read in pieces of the bound, each made of whole
// characters, so nothing of it is dropped and nothing of it piles up.
TEST_F(TunnelOutput, OutputWithoutLineEndsArrivesInPiecesOfTheBound) {
  // 45,000 bytes of three-byte characters: the bound does not fall between two of them.
  write_script(data.dir / kClient,
               "i=0; while [ $i -lt 3000 ]; do printf '汉汉汉汉汉'; i=$((i+1)); done; echo; echo tail");
  ASSERT_TRUE(start_frpc_instance("3", "tok", "3"));
  ASSERT_TRUE(events.wait_until(
      [](const std::vector<Event>& all) { return !all.empty() && all.back().payload.value("message", "") == "tail"; }));
  auto pieces = events.messages("frpc-log-3");
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces.back(), "tail");
  pieces.pop_back();
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].size(), kMaxOutputLine);
    if (i + 1 < pieces.size()) {
      EXPECT_GE(pieces[i].size(), kMaxOutputLine - 3);
    }
    joined += pieces[i];
  }
  std::string expected;
  for (int i = 0; i < 15000; ++i) expected += "汉";
  EXPECT_EQ(joined, expected);
}

// What a window sink of a page that has stopped taking events sees: the events it got, and
// the receipts of those it holds.
struct StalledPage {
  std::mutex mutex;
  std::vector<std::string> messages;        // of tunnel 9, whose lines it stops taking
  std::vector<std::string> other_messages;  // of tunnel 10, whose lines it takes
  std::vector<platform::Receipt> held;
  size_t held_weight = 0;
  size_t most_held_weight = 0;
  bool stalled = true;
};

TEST(TunnelOutputPacing, AReaderAheadOfThePageWaitsWithItsClientAloneAndThenEveryLineArrivesInOrder) {
  auto page = std::make_shared<StalledPage>();
  platform::set_window_sink([page](const std::string& name, const std::string& json, platform::Receipt receipt) {
    std::lock_guard lock(page->mutex);
    if (name != "frpc-log-9") {
      page->other_messages.push_back(nlohmann::json::parse(json).at("message"));
      return Result<void>{};
    }
    page->messages.push_back(nlohmann::json::parse(json).at("message"));
    if (page->stalled) {
      page->held.push_back(std::move(receipt));
      page->held_weight += json.size();
      page->most_held_weight = std::max(page->most_held_weight, page->held_weight);
    }
    return Result<void>{};
  });

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd write_end(fds[1]);
  const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
  std::thread reader(forward_frpc_output, fds[0], std::string("frpc-log-9"), Stream::Out);

  // Several times what the bound and the pipe hold together.
  constexpr int kLines = 100000;
  std::atomic<bool> written{false};
  std::thread client([&] {
    char line[32];
    for (int i = 0; i < kLines; ++i) {
      int n = std::snprintf(line, sizeof line, "line %06d\n", i);
      ASSERT_TRUE(platform::write_all(write_end.get(), std::string_view(line, static_cast<size_t>(n))));
    }
    written = true;
    write_end.reset();
  });

  // The reader stops reading once its lines fill the bound: the pipe fills and the client
  // waits in its writes.
  const auto waiting = [&] {
    int pending = 0;
    std::lock_guard lock(page->mutex);
    return page->held_weight + 64 > kOutputInFlight && ::ioctl(fds[0], FIONREAD, &pending) == 0 &&
           pending >= capacity / 2;
  };
  EXPECT_TRUE(eventually([&] { return written || waiting(); }));
  EXPECT_FALSE(written) << "the client wrote everything while the page took nothing";
  {
    std::lock_guard lock(page->mutex);
    EXPECT_LE(page->most_held_weight, kOutputInFlight);
  }

  // Meanwhile another tunnel's lines go on as before, however little room the first one left.
  int other[2];
  ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
  std::thread other_reader(forward_frpc_output, other[0], std::string("frpc-log-10"), Stream::Out);
  {
    UniqueFd other_write(other[1]);
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(platform::write_all(other_write.get(), "a line of another tunnel, longer than those of the first\n"));
  }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(page->mutex);
    return page->other_messages.size() == 1000;
  }));

  std::vector<platform::Receipt> taken;
  {
    std::lock_guard lock(page->mutex);
    page->stalled = false;
    taken.swap(page->held);
  }
  taken.clear();
  client.join();
  reader.join();
  other_reader.join();
  platform::set_window_sink(nullptr);

  std::lock_guard lock(page->mutex);
  ASSERT_EQ(page->messages.size(), static_cast<size_t>(kLines));
  char line[32];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "line %06d", i);
    ASSERT_EQ(page->messages[static_cast<size_t>(i)], line);
  }
}

}  // namespace
}  // namespace pq::tunnel
