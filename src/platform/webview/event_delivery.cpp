#include "platform/webview/event_delivery.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webview/bridge_channel.h"
#include "platform/webview/emitted_events.h"
#include "platform/webview/events.h"
#include "platform/webview/main_queue.h"
#include "platform/webview/window.h"

namespace pq::platform {
namespace {

struct DeliveryBatch {
  std::string label;
  WebKitWebView* view;
  std::size_t count;
  gint64 started;
  // The receipts of its events: their emitters wait for the page, not for the queue.
  std::vector<std::shared_ptr<const void>> receipts;
};

void send_deliveries(WindowState& state);

// One post through the main queue wakes the main thread for a run of emissions, so an answer
// posted after an event still comes after it. The main thread files them a turn at a time and
// gives the rest turns of their own below the main queue, beside WebKit's dispatches: a flood
// of tunnel output (tens of thousands of lines at once) must not hold the page's calls and
// their answers until every line has been filed.
constexpr gint64 kFilingTurnUs = 5000;

EmittedEvents& emitted() {
  static EmittedEvents instance;
  return instance;
}

void file_emitted() {
  const bool more = emitted().file_until(g_get_monotonic_time() + kFilingTurnUs, [](EmittedEvents::Event& event) {
    for (auto* state : all_windows()) deliver_event(*state, event.name, event.payload_json, event.receipt);
  });
  if (!more) return;
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer) -> gboolean {
        file_emitted();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void on_deliveries_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DeliveryBatch> batch(static_cast<DeliveryBatch*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  batch->receipts.clear();
  WindowState* state = find_window(batch->label);
  if (!state || state->view != batch->view) return;
  // The next batch follows the page's pace (next_batch_size). The time is the page's own, as
  // the batch measured it: a busy desktop may delay the round trip far beyond the time the
  // page was kept busy.
  const gint64 now = g_get_monotonic_time();
  gint64 spent = now - batch->started;
  if (value && jsc_value_is_number(value)) spent = static_cast<gint64>(jsc_value_to_double(value) * 1000.0);
  spent = std::max<gint64>(1, spent);
  state->events.batch = next_batch_size(batch->count, spent);
  state->events.last_batch_end_us = now;
  // The page gets as long for its own tasks (timers, input, answers) as the batch kept it busy,
  // up to the budget: its waiting tasks run at the first turn they get.
  const guint rest_ms = static_cast<guint>(std::min(spent, kDeliveryBudgetUs) / 1000);
  if (rest_ms == 0) {
    state->events.delivering = false;
    send_deliveries(*state);
    return;
  }
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, rest_ms,
      [](gpointer data) -> gboolean {
        const auto* rested = static_cast<const DeliveryBatch*>(data);
        WindowState* state = find_window(rested->label);
        if (state && state->view == rested->view) {
          state->events.delivering = false;
          send_deliveries(*state);
        }
        return G_SOURCE_REMOVE;
      },
      batch.release(), [](gpointer data) { delete static_cast<DeliveryBatch*>(data); });
}

void send_deliveries(WindowState& state) {
  PageEvents& events = state.events;
  if (events.delivering || events.deliveries.empty()) return;
  send_waiting_answers(state);
  events.batch = burst_batch_size(events.batch, g_get_monotonic_time() - events.last_batch_end_us);
  const std::size_t count = std::min(events.batch, events.deliveries.size());
  // One call per run of deliveries meant for the same origin, carrying every event of the run
  // in one JSON text: the page's world parses it once and the bridge's world not at all.
  std::string script = "const started = performance.now();\n";
  std::string events_json;
  std::optional<std::string> origin;
  std::vector<std::shared_ptr<const void>> receipts;
  const auto close_call = [&] {
    if (!origin) return;
    events_json += ']';
    script += "try{window.__pqDeliver(" + nlohmann::json(*origin).dump() + "," + nlohmann::json(events_json).dump() +
              ")}catch(e){}\n";
  };
  for (std::size_t i = 0; i < count; ++i) {
    const PageEvents::Delivery& d = events.deliveries.front();
    if (!origin || *origin != d.origin) {
      close_call();
      events_json = "[";
    }
    origin = d.origin;
    const std::string head = "{\"event\":" + nlohmann::json(d.name).dump() + ",\"id\":";
    const std::string tail = ",\"payload\":" + d.payload_json + "}";
    for (std::size_t at = 0; at < d.ids.size();) {
      std::size_t comma = d.ids.find(',', at);
      if (comma == std::string::npos) comma = d.ids.size();
      if (events_json.size() > 1) events_json += ',';
      events_json += head;
      events_json.append(d.ids, at, comma - at);
      events_json += tail;
      at = comma + 1;
    }
    if (d.receipt) receipts.push_back(std::move(events.deliveries.front().receipt));
    events.deliveries.pop_front();
  }
  close_call();
  // The time ends after the work the events' handlers left for the end of the task (the
  // microtasks queued before this one: stored copies, rendering), which the page pays per batch.
  script += "return Promise.resolve().then(() => performance.now() - started);";
  events.delivering = true;
  auto* batch = new DeliveryBatch{state.label, state.view, count, g_get_monotonic_time(), std::move(receipts)};
  webkit_web_view_call_async_javascript_function(state.view, script.c_str(), static_cast<gssize>(script.size()),
                                                 nullptr, kBridgeWorld, nullptr, nullptr, on_deliveries_done, batch);
}

}  // namespace

std::size_t next_batch_size(std::size_t count, std::int64_t spent_us) {
  count = std::max<std::size_t>(count, 1);
  const double fits =
      static_cast<double>(count) * kDeliveryBudgetUs / static_cast<double>(std::max<std::int64_t>(spent_us, 1));
  const std::size_t next = std::max(static_cast<std::size_t>(std::min(fits, 1e9)), count / 2);
  return std::clamp<std::size_t>(next, 1, std::min(kMaxDeliveryBatch, count * 4));
}

std::size_t burst_batch_size(std::size_t batch, std::int64_t idle_us) {
  return idle_us >= kFreshBurstUs ? std::max(batch, kFirstDeliveryBatch) : batch;
}

bool PageEvents::listens(const std::string& name) const {
  auto it = listeners.find(name);
  return it != listeners.end() && !it->second.empty();
}

void deliver_event(WindowState& state, const std::string& name, const std::string& payload_json,
                   std::shared_ptr<const void> receipt) {
  auto it = state.events.listeners.find(name);
  if (it == state.events.listeners.end() || it->second.empty()) return;
  std::string ids;
  for (long long id : it->second) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  state.events.deliveries.push_back(
      {name, std::move(ids), state.events.listener_origin, payload_json, std::move(receipt)});
  send_deliveries(state);
}

void install_window_sink() {
  set_window_sink([](const std::string& name, const std::string& payload, Receipt receipt) -> Result<void> {
    if (emitted().push(name, payload, std::move(receipt))) post_to_main(file_emitted);
    return {};
  });
}

}  // namespace pq::platform
