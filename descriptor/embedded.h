// The tables that the build generates from the page output and the icon file.
#pragma once

#include <span>

#include "platform/webview/descriptor.h"

namespace pq::descriptor {

std::span<const platform::PageFile> embedded_page_files();  // sorted by path
std::span<const unsigned char> default_icon_rgba();         // 32 x 32 RGBA

}  // namespace pq::descriptor
