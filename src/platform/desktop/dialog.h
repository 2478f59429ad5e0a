// Message dialogs for the page, answered when the user closes them.
#pragma once

namespace pq::platform {

// Registers plugin:dialog|message (null), ask (yes/no) and confirm (ok/cancel).
void register_dialog_service();

}  // namespace pq::platform
