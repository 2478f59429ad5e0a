/*
 * One function-local static holds the record; setting replaces it whole, and readers get a
 * reference to that same object.
 */
#include "platform/webview/descriptor.h"

namespace pq::platform {
namespace {

Descriptor& current() {
  static Descriptor instance;
  return instance;
}

}  // namespace

void set_descriptor(Descriptor descriptor) { current() = std::move(descriptor); }

const Descriptor& descriptor() { return current(); }

}  // namespace pq::platform
