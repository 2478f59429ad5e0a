// Desktop notifications over org.freedesktop.Notifications on the session bus.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace pq::platform {

// Sends one notification; done is called once, on the calling thread's main context.
void send_notification(const std::string& app_name, const std::string& title, const std::string& body,
                       std::function<void(Result<void>)> done);

// Registers plugin:notification|is_permission_granted, request_permission and notify.
void register_notification_service(std::string app_name);

}  // namespace pq::platform
