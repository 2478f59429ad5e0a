/*
 * Checks how an updater status payload becomes application events and printed lines.
 * relay_update_status gets the payload as text, and each test records the emitted events and
 * captures standard output to compare both in full and in order. Further tests cover the helpers
 * percent_text and payload_text and the listeners that print the updater's own notifications. The
 * listeners and the C locale belong to the whole process, so they can outlast the test that sets
 * them.
 */
#include <gtest/gtest.h>

#include "platform/desktop/updater.h"
#include "platform/webview/events.h"
#include "support.h"
#include "update/install.h"

namespace pq::update {
namespace {

using nlohmann::json;
using pq::testing::Event;
using pq::testing::EventRecorder;
using pq::testing::StdoutLines;

// The payload serves three times: as the input, as the end of the printed line and as the content
// of the first event.
struct RelayCase {
  const char* payload;
  std::vector<Event> sent;  // after update-raw-status
};

class RelayUpdateStatus : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayUpdateStatus, SendsTheRawPayloadAndWhatItsStatusMeans) {
  const auto& c = GetParam();
  EventRecorder recorder;
  StdoutLines out;
  out.start();
  relay_update_status(c.payload);
  auto lines = out.stop();
  EXPECT_EQ(lines, (std::vector<std::string>{std::string("收到更新状态事件: ") + c.payload}));
  // The raw event comes first and carries the payload unchanged; the events that interpret it
  // follow.
  std::vector<Event> expected = {{"update-raw-status", c.payload}};
  expected.insert(expected.end(), c.sent.begin(), c.sent.end());
  EXPECT_EQ(recorder.events(), expected);
}

// Progress is a fraction: 0.12345 is 12.345 percent and is sent as "12.3%". A progress that is
// missing or is a string gives the plain downloading text instead. "ERROR" counts anywhere in the
// status, as in xERRORx, but only in capitals, and an error value that is not a string falls back
// to the general message. Without a string status in an object, only the raw event goes out.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayUpdateStatus,
    ::testing::Values(RelayCase{R"({"status":"PENDING"})", {{"update-status", "正在准备更新..."}}},
                      RelayCase{R"({"status":"DOWNLOADED"})", {{"update-status", "下载完成，准备安装..."}}},
                      RelayCase{R"({"status":"DOWNLOADING","progress":0.5})", {{"update-progress", "50.0%"}}},
                      RelayCase{R"({"status":"DOWNLOADING","progress":1})", {{"update-progress", "100.0%"}}},
                      RelayCase{R"({"status":"DOWNLOADING","progress":0.12345})", {{"update-progress", "12.3%"}}},
                      RelayCase{R"({"status":"DOWNLOADING","progress":0})", {{"update-progress", "0.0%"}}},
                      RelayCase{R"({"status":"DOWNLOADING","progress":"0.5"})", {{"update-status", "正在下载更新..."}}},
                      RelayCase{R"({"status":"DOWNLOADING"})", {{"update-status", "正在下载更新..."}}},
                      RelayCase{R"({"status":"ERROR"})", {{"update-error", "更新过程中发生未知错误"}}},
                      RelayCase{R"({"status":"DOWNLOAD_ERROR","error":"磁盘已满"})", {{"update-error", "磁盘已满"}}},
                      RelayCase{R"({"status":"xERRORx","error":7})", {{"update-error", "更新过程中发生未知错误"}}},
                      RelayCase{R"({"status":"error"})", {{"update-status", "更新状态: error"}}},
                      RelayCase{R"({"status":"pending"})", {{"update-status", "更新状态: pending"}}},
                      RelayCase{R"({"status":"UPTODATE"})", {{"update-status", "更新状态: UPTODATE"}}},
                      RelayCase{R"({"status":""})", {{"update-status", "更新状态: "}}},
                      RelayCase{R"({"status":5})", {}}, RelayCase{R"({"progress":0.5})", {}},
                      RelayCase{R"("PENDING")", {}}, RelayCase{R"([{"status":"PENDING"}])", {}},
                      RelayCase{"null", {}}));

TEST(RelayUpdateStatus, APayloadThatIsNotJsonIsPrintedAndNothingIsSent) {
  // Bare PENDING is not JSON, while the quoted "PENDING" in the table is and still gets its raw
  // event. Text that cannot be parsed gets no event at all, the raw one included.
  for (const char* payload : {"not json", "", "{\"status\":", "PENDING"}) {
    EventRecorder recorder;
    StdoutLines out;
    out.start();
    relay_update_status(payload);
    auto lines = out.stop();
    EXPECT_EQ(lines, (std::vector<std::string>{std::string("收到更新状态事件: ") + payload,
                                               std::string("无法解析更新状态: ") + payload}));
    EXPECT_TRUE(recorder.events().empty()) << payload;
  }
}

TEST(PercentText, HasTheDecimalsAskedFor) {
  EXPECT_EQ(percent_text(45.26, 1), "45.3%");
  EXPECT_EQ(percent_text(100.0, 1), "100.0%");
  EXPECT_EQ(percent_text(100.0, 2), "100.00%");
  EXPECT_EQ(percent_text(1.0 / 3.0 * 100.0, 2), "33.33%");
  EXPECT_EQ(percent_text(0.0, 1), "0.0%");
}

TEST(PercentText, KeepsItsPointUnderALocaleWithADecimalComma) {
  // The second locale is tried only if the first is missing. The one that is found stays set for
  // the whole process.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "this machine has neither the de_DE.UTF-8 nor the fr_FR.UTF-8 locale";
  }
  EXPECT_EQ(percent_text(45.26, 1), "45.3%");
  // Goes back to the locale a C program starts with, so that later tests do not format numbers
  // with a comma.
  std::setlocale(LC_ALL, "C");
}

TEST(UpdateStatusListeners, PrintWhatTheUpdatersNotificationsCarry) {
  register_update_status_listeners();
  StdoutLines out;
  out.start();
  // json(R"(...)") makes a JSON string holding this text and does not parse it, so the listener
  // has to print it without outer quotes. The status event below carries a real object and is
  // printed as JSON text.
  ASSERT_TRUE(platform::emit(platform::updater::kUpdateAvailableEvent, json(R"({"version":"0.9.0"})")).ok());
  auto available = out.stop();
  EXPECT_EQ(available, (std::vector<std::string>{R"(有更新可用: {"version":"0.9.0"})"}));

  out.start();
  ASSERT_TRUE(platform::emit(platform::updater::kStatusEvent, json{{"status", "UPTODATE"}}).ok());
  auto status = out.stop();
  // Relays left by earlier runs in this process may print too; the printer's line is there once.
  EXPECT_EQ(std::count(status.begin(), status.end(), R"(更新状态: {"status":"UPTODATE"})"), 1);
}

TEST(PayloadText, IsAStringAsItStandsOrTheJsonText) {
  EXPECT_EQ(payload_text(json("{\"status\":\"PENDING\"}")), "{\"status\":\"PENDING\"}");
  EXPECT_EQ(payload_text(json{{"progress", 0.5}, {"status", "DOWNLOADING"}}),
            R"({"progress":0.5,"status":"DOWNLOADING"})");
  // A null payload becomes the four letters null, not an empty text.
  EXPECT_EQ(payload_text(json(nullptr)), "null");
}

}  // namespace
}  // namespace pq::update
