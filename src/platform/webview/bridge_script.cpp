#include "platform/webview/bridge_script.h"

namespace pq::platform {

// Runs in the isolated world of every frame: relays the page's DOM events to the message
// handler, adding this frame's own origin and whether it is the top frame. A page's call event
// carries one call or an array of them, and each reply event an array of answers, so a task's
// calls and a run of their answers cross between the worlds once. The top frame sends the calls
// of one task in one message and takes their answers, several at a time, from the replies to
// its messages and from the shell's evaluations; other frames (the shell can only evaluate into
// the top one) send one message per call and take its answer from the message's reply.
const char* bridge_script() {
  return R"js((function () {
  'use strict';
  if (window.__pqDeliver) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pq;
  if (!handler) return;
  const send = (name, value) =>
    document.dispatchEvent(new CustomEvent(name, {detail: JSON.stringify(value)}));
  const reply = (replies) => {
    if (replies.length > 0) send('pq-bridge:reply', replies);
  };
  const errorText = (error) => String((error && error.message) || error);
  // Calls waiting for their answers, counted with the length of their text: a page that
  // sends faster than they are answered is refused at once instead of queueing without end.
  const MAX_WAITING = 512;
  const MAX_WAITING_LENGTH = 64 * 1024 * 1024;
  let waiting = 0;
  let waitingLength = 0;
  const answered = (length) => {
    waiting -= 1;
    waitingLength -= length;
  };

  const top = window.top === window;
  // Answers name the document that asked, so none reaches a later one in the same window.
  const token = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
  // A message closes at this much call text; a larger call goes alone.
  const MAX_MESSAGE_LENGTH = 1024 * 1024;
  const open = new Map();
  let nextSeq = 1;
  let queued = [];
  let queuedLength = 0;
  let scheduled = false;
  const refuse = (calls, error) => {
    const replies = [];
    for (const {seq} of calls) {
      const call = open.get(seq);
      if (!call) continue;
      open.delete(seq);
      answered(call.length);
      replies.push({id: call.id, ok: false, error});
    }
    reply(replies);
  };
  const post = () => {
    const calls = queued;
    queued = [];
    queuedLength = 0;
    if (calls.length === 0) return;
    let message;
    try {
      message = JSON.stringify({token, origin: location.origin, calls});
    } catch (e) {
      refuse(calls, errorText(e));
      return;
    }
    handler.postMessage(message).then(
      (text) => {
        if (typeof text !== 'string') return;
        const answers = JSON.parse(text);
        if (Array.isArray(answers)) answer(answers);
        else refuse(calls, answers.error);
      },
      (error) => refuse(calls, errorText(error)));
  };
  const queue = (id, length, cmd, args) => {
    if (queued.length > 0 && queuedLength + length > MAX_MESSAGE_LENGTH) post();
    const seq = nextSeq++;
    open.set(seq, {id, length});
    queued.push({seq, cmd, args});
    queuedLength += length;
    if (!scheduled) {
      scheduled = true;
      Promise.resolve().then(() => {
        scheduled = false;
        post();
      });
    }
  };

  // Takes one call of the page, or refuses it at once into `refused`.
  const take = (call, length, refused) => {
    if (!call || typeof call !== 'object') return;
    const id = call.id;
    if (waiting >= MAX_WAITING) {
      refused.push({id, ok: false, error: '调用过多: 已有 ' + MAX_WAITING + ' 个调用在等待应答'});
      return;
    }
    if (waitingLength + length > MAX_WAITING_LENGTH) {
      refused.push({id, ok: false, error: '调用数据过多: 等待应答的调用超过 64 MiB'});
      return;
    }
    waiting += 1;
    waitingLength += length;
    const cmd = String(call.cmd);
    const args = call.args === undefined ? {} : call.args;
    if (top) {
      queue(id, length, cmd, args);
      return;
    }
    handler.postMessage({cmd, args, origin: location.origin, top}).then(
      (text) => {
        answered(length);
        reply([Object.assign({id}, JSON.parse(text))]);
      },
      (error) => {
        answered(length);
        reply([{id, ok: false, error: errorText(error)}]);
      });
  };
  document.addEventListener('pq-bridge:call', (event) => {
    const text = String(event.detail);
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch (e) {
      return;
    }
    const calls = Array.isArray(parsed) ? parsed : [parsed];
    // The calls of one event share its text's length.
    const length = Math.ceil(text.length / Math.max(calls.length, 1));
    const refused = [];
    for (const call of calls) take(call, length, refused);
    reply(refused);
  });
  // The shell's answers to the top frame's calls, each [token, seq, {ok, value} | {ok, error}],
  // in one JSON text: in the reply to a batch message, or evaluated.
  const answer = (answers) => {
    const replies = [];
    for (const [to, seq, envelope] of answers) {
      const call = to === token && open.get(seq);
      if (!call) continue;
      open.delete(seq);
      answered(call.length);
      replies.push(Object.assign({id: call.id}, envelope));
    }
    reply(replies);
  };
  Object.defineProperty(window, '__pqAnswer', {value: (answers) => answer(JSON.parse(answers))});
  // The shell sends a run of events meant for one frame origin as one JSON array text,
  // dispatched to the page in one DOM event.
  Object.defineProperty(window, '__pqDeliver', {
    value: (origin, events) => {
      if (origin !== location.origin) return;
      document.dispatchEvent(new CustomEvent('pq-bridge:events', {detail: events}));
    },
  });
})();
)js";
}

}  // namespace pq::platform
