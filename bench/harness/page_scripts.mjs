// Scripts run inside the launcher's page through WebDriver. Each defines `call`, one bridge
// call through the page's own DOM-event channel, with ids far above the page's own.
const CALL = `
const call = (() => {
  // One reply listener for every script of the run, and the calls of one task in one event,
  // as the page's own bridge client has them.
  if (!window.__pqBench) {
    const bench = {next: 2 ** 30, pending: new Map(), outgoing: []};
    document.addEventListener('pq-bridge:reply', (event) => {
      for (const reply of JSON.parse(event.detail)) {
        const resolve = bench.pending.get(reply.id);
        if (!resolve) continue;
        bench.pending.delete(reply.id);
        resolve(reply);
      }
    });
    bench.send = () => {
      const texts = bench.outgoing;
      bench.outgoing = [];
      document.dispatchEvent(new CustomEvent('pq-bridge:call', {detail: '[' + texts.join(',') + ']'}));
    };
    window.__pqBench = bench;
  }
  const bench = window.__pqBench;
  return (cmd, args) => new Promise((resolve) => {
    const id = bench.next++;
    bench.pending.set(id, resolve);
    if (bench.outgoing.length === 0) queueMicrotask(bench.send);
    bench.outgoing.push(JSON.stringify({id, cmd, args}));
  });
})();
`;

// Asks get_system_info every \`every\` ms from \`t0\` on until \`finished\`, recording each
// answer's lateness against the moment it was due in \`probes\`.
const PROBE_LOOP = `
const startProbes = (t0) => {
  const probe = (due) => {
    if (finished) return;
    const sent = performance.now();
    call('get_system_info', {}).then((r) => {
      const now = performance.now();
      probes.push({at: due - t0, latency: now - due, roundTrip: now - sent, ok: r.ok});
    });
    const next = due + every;
    setTimeout(() => probe(next), Math.max(0, next - performance.now()));
  };
  setTimeout(() => probe(t0 + every), every);
};
`;

// Subscribes the log service to a tunnel's output as the tunnel list does, and waits for it.
export const SUBSCRIBE = `
const [id, done] = arguments;
window.dispatchEvent(new CustomEvent('setup-tunnel-listener', {detail: {tunnelId: id}}));
const check = () => {
  const service = window.__globalLogService;
  if (service && service.activeListeners.has('frpc-log-' + id)) done(true);
  else setTimeout(check, 10);
};
check();
`;

// Starts the flood client as each tunnel of \`ids\` at once and waits until the log service
// holds the last line of every one, meanwhile asking get_system_info every \`every\` ms. A
// probe's latency counts from the moment it was due, so a page too busy to run its timer
// shows as a late answer.
export const FLOOD = `${CALL}${PROBE_LOOP}
const [ids, lines, every, deadlineMs, done] = arguments;
const service = window.__globalLogService;
// Flood lines put into the store, counted on the way in (pruning may shorten the indices
// meanwhile), at the store's own map beneath the page's reactive view of it.
const kept = service.logStore.__v_raw || service.logStore;
let total = 0;
kept.set = function (key, line) {
  if (typeof line === 'string' && line.includes('flood line ')) total++;
  return Map.prototype.set.call(this, key, line);
};
const lastLine = 'flood line ' + lines + ' of ' + lines;
const filed = (id) => {
  let last;
  const keys = service.tunnelLogIndices.get(id);
  if (keys) for (const k of keys) last = k;
  return last !== undefined && (service.logStore.get(last) || '').includes(lastLine);
};
const probes = [];
let finished = false;
let started = null;
const t0 = performance.now();
Promise.all(ids.map((id) => call('start_frpc_instance', {id, token: 'bench-token', tunnelId: id}))).then((rs) => {
  const r = rs.find((x) => !x.ok) || rs[0];
  started = {ok: r.ok, at: performance.now() - t0, answer: r.ok ? r.value : r.error};
});
startProbes(t0);
let lastFullCheck = 0;
const check = () => {
  const now = performance.now();
  let complete = false;
  if (total >= lines * ids.length && now - lastFullCheck > 20) {
    // Every line was handed over; the run ends once the last one of each tunnel is filed.
    lastFullCheck = now;
    complete = ids.every(filed);
  }
  if (complete || now - t0 > deadlineMs) {
    finished = true;
    delete kept.set;
    // Let the probes in flight answer before reporting.
    setTimeout(() => done({seconds: (now - t0) / 1000, complete, received: total, started, probes}), 300);
  } else {
    setTimeout(check, 10);
  }
};
check();
`;

// Starts tunnels \`ids\`, one call each, all at once.
export const START_MANY = `${CALL}
const [ids, done] = arguments;
Promise.all(ids.map((id) => call('start_frpc_instance', {id, token: 'bench-token', tunnelId: id}))).then(done);
`;

// Asks the status of every tunnel \`count\` times, every \`every\` ms from a timer of the page as
// the tunnel list does, all in one task of the page each time; so the polled minute holds no
// WebDriver round trip besides the one that starts it.
export const POLL_START = `${CALL}
const [ids, every, count, done] = arguments;
const poll = {started: 0, rounds: 0, running: 0, runs: 0};
// Runs of answers the page received meanwhile: each a reply or an evaluation of the shell.
poll.count = () => poll.runs++;
document.addEventListener('pq-bridge:reply', poll.count);
const round = () => {
  if (++poll.started >= count) clearInterval(poll.timer);
  Promise.all(ids.map((id) => call('check_frpc_status', {id}))).then((answers) => {
    poll.rounds++;
    poll.running = answers.filter((a) => a.ok && a.value === true).length;
  });
};
setTimeout(round, 0);
poll.timer = setInterval(round, every);
window.__pqPoll = poll;
done(true);
`;

// Answers with POLL_START's rounds answered and the tunnels the last one found running.
export const POLL_STOP = `
const [done] = arguments;
const poll = window.__pqPoll;
clearInterval(poll.timer);
document.removeEventListener('pq-bridge:reply', poll.count);
done({rounds: poll.rounds, running: poll.running, runs: poll.runs});
`;

export const STOP_MANY = `${CALL}
const [ids, done] = arguments;
Promise.all(ids.map((id) => call('stop_frpc_instance', {id}))).then(done);
`;

// The same flood heard by a bare listener of the page's bridge instead of the log service:
// what the shell and the bridge carry when the page does nothing with the lines.
export const FLOOD_BRIDGE_ONLY = `${CALL}${PROBE_LOOP}
const [id, lines, every, deadlineMs, done] = arguments;
const handler = 2 ** 29 + 7;
let received = 0;
const onEvent = (event) => {
  for (const message of JSON.parse(event.detail)) if (message.id === handler) received++;
};
document.addEventListener('pq-bridge:events', onEvent);
const probes = [];
let finished = false;
let started = null;
call('plugin:event|listen', {event: 'frpc-log-' + id, handler}).then(() => {
  const t0 = performance.now();
  call('start_frpc_instance', {id, token: 'bench-token', tunnelId: id}).then((r) => {
    started = {ok: r.ok, at: performance.now() - t0, answer: r.ok ? r.value : r.error};
  });
  startProbes(t0);
  const check = () => {
    const now = performance.now();
    const complete = received >= lines;
    if (complete || now - t0 > deadlineMs) {
      finished = true;
      document.removeEventListener('pq-bridge:events', onEvent);
      setTimeout(() => done({seconds: (now - t0) / 1000, complete, received, started, probes}), 300);
    } else {
      setTimeout(check, 10);
    }
  };
  check();
});
`;

// One plugin:path|join of `parts` parts; its time in ms as the page waits for it.
export const PATH_JOIN = `${CALL}
const [parts, done] = arguments;
const paths = Array.from({length: parts}, (_, i) => i % 7 === 6 ? '..' : 'part' + i);
const t0 = performance.now();
call('plugin:path|join', {paths}).then((reply) => done({ms: performance.now() - t0, ok: reply.ok,
  length: reply.ok ? reply.value.length : 0, error: reply.ok ? null : reply.error}));
`;

// Sends \`count\` set_env calls at once, each with its own value of \`size\` bytes, and
// waits for every answer; counts the answers by their error text.
export const SET_ENV_FLOOD = `
const [count, size, names, done] = arguments;
const base = 'v'.repeat(size);
const first = 2 ** 31;
let answered = 0;
const outcomes = {};
const t0 = performance.now();
const onReply = (event) => {
  for (const reply of JSON.parse(event.detail)) {
    if (reply.id < first || reply.id >= first + count) continue;
    const key = reply.ok ? 'ok' : String(reply.error);
    outcomes[key] = (outcomes[key] || 0) + 1;
    if (++answered === count) {
      document.removeEventListener('pq-bridge:reply', onReply);
      done({seconds: (performance.now() - t0) / 1000, answered, outcomes});
    }
  }
};
document.addEventListener('pq-bridge:reply', onReply);
for (let i = 0; i < count; i++) {
  const value = (String(i) + base).slice(0, size);
  document.dispatchEvent(new CustomEvent('pq-bridge:call', {detail: JSON.stringify(
    {id: first + i, cmd: 'set_env', args: {key: 'PQ_FLOOD_' + (i % names), value}})}));
}
`;

// Takes a signed-out start (which the frame leads to the settings page) to the home page,
// where signed-in users, the ones who run tunnels, stay, and waits until the page is at rest:
// no message or notification shown and no animation running (a fading message keeps the
// compositor busy on every frame, which a software renderer pays with several cores).
// Answers the animations still running (0 unless it gave up after 30 s).
export const ON_HOME = `
const done = arguments[arguments.length - 1];
const t0 = Date.now();
const busy = () =>
  document.getAnimations().filter((a) => a.playState === 'running').length +
  document.querySelectorAll('.n-message, .n-notification').length;
const rest = () => {
  if (busy() === 0 || Date.now() - t0 > 30000) setTimeout(() => done(busy()), 500);
  else setTimeout(rest, 50);
};
const settle = () => {
  if (document.querySelector('[data-test="page-Home"]')) rest();
  else setTimeout(settle, 20);
};
const wait = () => {
  if (document.querySelector('[data-test="page-Settings"]') || Date.now() - t0 > 5000) {
    location.hash = '#/home';
    settle();
  } else {
    setTimeout(wait, 20);
  }
};
wait();
`;
