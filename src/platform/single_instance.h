// One running instance per user session: the first start owns a name on the session
// bus; a later start hands its arguments and working directory over and ends.
#pragma once

#include <string>

namespace pq::platform {

// The bus coordinates for an application identifier ("." and "-" become "_").
struct SingleInstanceAddress {
  std::string bus_name;     // org.<id>.SingleInstance
  std::string object_path;  // /org/<id>/SingleInstance
};
SingleInstanceAddress single_instance_address(const std::string& identifier);

inline constexpr const char* kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr const char* kSingleInstanceMethod = "ExecuteCallback";

}  // namespace pq::platform
