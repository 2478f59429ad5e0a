/*
 * Supplies the JavaScript that sits between a page and the native handler in each frame. A call
 * enters as a pq-bridge:call event, goes to the handler with postMessage, and its answer leaves as
 * a pq-bridge:reply event carrying the call's id. Native events take the other way, through
 * __pqDeliver, and leave as pq-bridge:event.
 */
#include "platform/bridge_script.h"

namespace pq::platform {

// Runs in the isolated world of every frame: relays the page's DOM events to the message
// handler, adding this frame's own origin and whether it is the top frame.
const char* bridge_script() {
  // __pqDeliver also marks a world where the script has already run, so a second run adds no
  // second listener. Text that does not parse to an object or array is dropped without a reply.
  // With 512 calls waiting the 513th is refused, and refused calls never enter the counts.
  // answered() runs before the reply is dispatched, because listeners run synchronously and may
  // call again at once, needing the freed room.
  return R"js((function () {
  'use strict';
  if (window.__pqDeliver) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pq;
  if (!handler) return;
  const send = (name, value) =>
    document.dispatchEvent(new CustomEvent(name, {detail: JSON.stringify(value)}));
  // Calls waiting for their answers, counted with the length of their text: a page that
  // sends faster than they are answered is refused at once instead of queueing without end.
  const MAX_WAITING = 512;
  const MAX_WAITING_LENGTH = 64 * 1024 * 1024;
  let waiting = 0;
  let waitingLength = 0;
  document.addEventListener('pq-bridge:call', (event) => {
    const text = String(event.detail);
    let call;
    try {
      call = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (!call || typeof call !== 'object') return;
    const id = call.id;
    if (waiting >= MAX_WAITING) {
      send('pq-bridge:reply', {id, ok: false, error: '调用过多: 已有 ' + MAX_WAITING + ' 个调用在等待应答'});
      return;
    }
    if (waitingLength + text.length > MAX_WAITING_LENGTH) {
      send('pq-bridge:reply', {id, ok: false, error: '调用数据过多: 等待应答的调用超过 64 MiB'});
      return;
    }
    waiting += 1;
    waitingLength += text.length;
    const answered = () => {
      waiting -= 1;
      waitingLength -= text.length;
    };
    handler.postMessage({
      cmd: String(call.cmd),
      args: call.args === undefined ? {} : call.args,
      origin: location.origin,
      top: window.top === window,
    }).then(
      (reply) => {
        answered();
        send('pq-bridge:reply', Object.assign({id}, JSON.parse(reply)));
      },
      (error) => {
        answered();
        send('pq-bridge:reply', {id, ok: false, error: String((error && error.message) || error)});
      });
  });
  // The shell sends each event's detail text ready made, for the frame origin it was meant for.
  Object.defineProperty(window, '__pqDeliver', {
    value: (origin, details) => {
      if (origin !== location.origin) return;
      for (const detail of details) document.dispatchEvent(new CustomEvent('pq-bridge:event', {detail}));
    },
  });
})();
)js";
}

}  // namespace pq::platform
