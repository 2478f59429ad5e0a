/*
 * Runs a self-update from check to install and reports its progress on the console and as page
 * events. The updater service comes in through a callable, so the same flow works with any service
 * given to it. Failures before the download are only returned, while download and install failures
 * are also sent as `update-error`. Notifications from the updater itself take a second path: a
 * listener added by the flow translates them into the same page events, and the listeners
 * registered separately only print them.
 */
#include "update/install.h"

#include <atomic>
#include <charconv>

#include "base/run_slot.h"
#include "platform/common/console.h"
#include "platform/common/programs.h"
#include "platform/webview/events.h"
#include "shell/config.h"
#include "update/check.h"
#include "update/updater_key.h"

namespace pq::update {
namespace {

using nlohmann::json;
namespace updater = platform::updater;

// The result is dropped on purpose: an event that cannot be delivered must not stop the update.
void send(const char* event, const std::string& text) { (void)platform::emit(event, json(text)); }

// Two updates at once would download the package twice and install over the same program.
std::atomic<bool> update_running{false};

}  // namespace

Result<updater::Updater> obtain_updater() {
  updater::Settings settings;
  settings.endpoints = {feed_url()};
  settings.public_key = platform::kUpdaterPublicKey;
  settings.current_version = shell::kQelVersion;
  // The same judgement as the update check, so every update it announces installs.
  settings.is_newer = [](std::string_view running, std::string_view offered) {
    // The running version goes first, since `compare_versions` is true when its first argument is
    // the older one.
    return compare_versions(running, offered);
  };
  settings.target = updater::kLinuxTarget;
  return updater::make_updater(std::move(settings));
}

// `to_chars` ignores the locale, so the decimal sign is always a point: 45.678 with one decimal
// gives "45.7%". A number too long for the buffer, such as 1e100, gives "0%".
std::string percent_text(double percent, int decimals) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0%";
  return std::string(buffer, end) + "%";
}

Result<json> run_update_flow(const ObtainUpdater& obtain) {
  // `slot` lives until the function returns, so a second call is refused during the check, the
  // download and the install alike.
  RunSlot slot(update_running);
  if (!slot) return fail("无法开始更新: 另一个更新正在进行");
  auto service = obtain();
  if (!service) return fail(service.error());
  auto offered = service->check();
  if (!offered) return fail(offered.error());
  // Having nothing to install is an error here, whereas `check_update` answers null for it.
  if (!offered.value()) return fail("没有可用的更新");

  // Registered before the download starts, so that status notifications sent during it reach the
  // page.
  platform::listen_native(updater::kStatusEvent,
                          [](const std::string&, const json& payload) { relay_update_status(payload_text(payload)); });
  platform::print_line("开始下载更新...");

  std::atomic<uint64_t> downloaded{0};
  auto on_chunk = [&downloaded](uint64_t length, std::optional<uint64_t> total) {
    // `fetch_add` returns the count before this chunk, so `length` is added again. After 200
    // bytes, a chunk of 100 out of 1200 gives 300, shown as "25.00%" on the console and "25.0%" in
    // the event.
    uint64_t so_far = downloaded.fetch_add(length) + length;
    if (total) {
      double percent = static_cast<double>(so_far) / static_cast<double>(*total) * 100.0;
      std::string shown = percent_text(percent, 2);
      platform::print_line("下载进度: " + shown + " (" + std::to_string(so_far) + " / " + std::to_string(*total) + ")");
      send("update-progress", percent_text(percent, 1));
    } else {
      platform::print_line("接收到 " + std::to_string(length) + " 字节");
    }
  };
  // `on_chunk` refers to the local `downloaded`, so it must not be called after this function has
  // returned.
  auto package = service->download(*offered.value(), on_chunk, [] { platform::print_line("下载完成"); });
  if (!package) {
    platform::print_line("更新下载失败: " + package.error());
    send("update-error", "更新下载失败: " + package.error());
    return fail(package.error());
  }

  platform::print_line("更新下载完成，准备安装");
  send("update-status", "下载完成，准备安装...");
  auto installed = service->install(package.value());
  if (!installed) {
    platform::print_line("更新安装失败: " + installed.error());
    send("update-error", "更新安装失败: " + installed.error());
    return fail(installed.error());
  }
  platform::print_line("更新安装成功");
  send("update-status", "更新安装成功，即将重启应用...");
  return json(nullptr);
}

Result<json> download_and_install_update() { return run_update_flow(obtain_updater); }

Result<json> install_update(const ObtainUpdater& obtain) {
  auto answer = run_update_flow(obtain);
  if (!answer) platform::print_line("安装更新失败: " + answer.error());
  return answer;
}

std::string payload_text(const json& payload) {
  if (payload.is_string()) return payload.get<std::string>();
  // Compact output; invalid UTF-8 is replaced, where the default handler would throw inside the
  // event listener.
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

void relay_update_status(const std::string& payload) {
  platform::print_line("收到更新状态事件: " + payload);
  // Parsing with exceptions off marks bad text as discarded instead of throwing.
  json status_event = json::parse(payload, nullptr, false);
  if (status_event.is_discarded()) {
    platform::print_line("无法解析更新状态: " + payload);
    return;
  }
  // Sent for any valid JSON, even when it is no object or has no `status`; the steps below only
  // add translated events.
  send("update-raw-status", payload);
  if (!status_event.is_object()) return;
  auto status_it = status_event.find("status");
  if (status_it == status_event.end() || !status_it->is_string()) return;
  const std::string status = status_it->get<std::string>();

  if (status == "PENDING") {
    send("update-status", "正在准备更新...");
  } else if (status == "DOWNLOADED") {
    send("update-status", "下载完成，准备安装...");
  } else if (status == "DOWNLOADING") {
    auto progress = status_event.find("progress");
    if (progress != status_event.end() && progress->is_number()) {
      // `progress` is a fraction here: 0.456 is sent as "45.6%".
      send("update-progress", percent_text(progress->get<double>() * 100.0, 1));
    } else {
      send("update-status", "正在下载更新...");
    }
  } else if (status.find("ERROR") != std::string::npos) {
    // Reached by any status that contains "ERROR", not just the exact word; without an error
    // string a general message is sent.
    auto error = status_event.find("error");
    send("update-error",
         error != status_event.end() && error->is_string() ? error->get<std::string>() : "更新过程中发生未知错误");
  } else {
    send("update-status", "更新状态: " + status);
  }
}

void print_update_available(const std::string& payload) { platform::print_line("有更新可用: " + payload); }

void print_update_status(const std::string& payload) { platform::print_line("更新状态: " + payload); }

// The status listener here only prints. The one that feeds the page is added by `run_update_flow`,
// once an update has been offered.
void register_update_status_listeners() {
  platform::listen_native(updater::kUpdateAvailableEvent, [](const std::string&, const json& payload) {
    print_update_available(payload_text(payload));
  });
  platform::listen_native(updater::kStatusEvent,
                          [](const std::string&, const json& payload) { print_update_status(payload_text(payload)); });
}

void remove_install_leftovers() {
  // When the program's own path cannot be found, nothing is removed.
  if (auto program = platform::launched_program(); program) updater::remove_install_leftovers(program.value());
}

}  // namespace pq::update
