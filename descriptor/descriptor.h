// The launcher's application descriptor.
#pragma once

#include "platform/webview/descriptor.h"

namespace pq::descriptor {

platform::Descriptor build_descriptor();

// The body of the start-up thread: fills the place with the built descriptor.
platform::Descriptor* run_descriptor_thread(platform::Descriptor* place);

}  // namespace pq::descriptor
