// An owned file descriptor, closed when it goes out of scope.
#pragma once

#include "platform/unique_fd.h"

namespace pq::tunnel {

using platform::UniqueFd;

}  // namespace pq::tunnel
