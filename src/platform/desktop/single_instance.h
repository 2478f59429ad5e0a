// One running instance per user session: the first start owns a name on the session
// bus; a later start hands its arguments and working directory over and ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pq::platform {

// The bus coordinates for an application identifier ("." and "-" become "_").
struct SingleInstanceAddress {
  std::string bus_name;     // org.<id>.SingleInstance
  std::string object_path;  // /org/<id>/SingleInstance
};
SingleInstanceAddress single_instance_address(const std::string& identifier);

inline constexpr const char* kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr const char* kSingleInstanceMethod = "ExecuteCallback";

using SecondInstanceHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
// True when this process now owns the instance's bus name. False when another instance
// runs and has been handed this process's arguments and working directory; the caller
// then exits with status 0. The handler runs later, on the bus connection's thread.
bool claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                           SecondInstanceHandler on_second_instance);

}  // namespace pq::platform
