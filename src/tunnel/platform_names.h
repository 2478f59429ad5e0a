// Names of the tunnel client for the platform this program was built for.
#pragma once

#include <string>

namespace pq::tunnel {

#if defined(__linux__)
inline constexpr const char* kOsName = "linux";
#else
#error "this build knows only Linux"
#endif

#if defined(__x86_64__)
inline constexpr const char* kArchName = "amd64";
#else
#error "this build knows only x86-64"
#endif

inline constexpr const char* kArchiveExtension = "tar.gz";

// "frpc_linux_amd64": the client's file name in the data directory, and the pattern
// by which every client process is found for stop-all.
inline std::string frpc_platform_file_name() { return std::string("frpc_") + kOsName + "_" + kArchName; }

// The folder some archives wrap the client in; the doubled "64" is how the service packs it.
inline std::string frpc_nested_folder_name() { return frpc_platform_file_name() + "64"; }

}  // namespace pq::tunnel
