#include "platform/bridge_script.h"

namespace pq::platform {

// Runs in the isolated world of every frame: relays the page's DOM events to the message
// handler, adding this frame's own origin and whether it is the top frame.
const char* bridge_script() {
  return R"js((function () {
  'use strict';
  if (window.__pqDeliver) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pq;
  if (!handler) return;
  const send = (name, value) =>
    document.dispatchEvent(new CustomEvent(name, {detail: JSON.stringify(value)}));
  document.addEventListener('pq-bridge:call', (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (!call || typeof call !== 'object') return;
    const id = call.id;
    handler.postMessage({
      cmd: String(call.cmd),
      args: call.args === undefined ? {} : call.args,
      origin: location.origin,
      top: window.top === window,
    }).then(
      (text) => send('pq-bridge:reply', Object.assign({id}, JSON.parse(text))),
      (error) => send('pq-bridge:reply', {id, ok: false, error: String((error && error.message) || error)}));
  });
  Object.defineProperty(window, '__pqDeliver', {
    value: (text) => {
      const delivery = JSON.parse(text);
      if (delivery.origin !== location.origin) return;
      for (const id of delivery.ids) {
        send('pq-bridge:event', {event: delivery.event, id, payload: delivery.payload});
      }
    },
  });
})();
)js";
}

}  // namespace pq::platform
