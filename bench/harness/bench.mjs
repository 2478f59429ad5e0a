// Runs every benchmark against the launcher and the bare reference window, prints the
// figures and writes them to the results folder. Figures only: nothing here judges a time.
//   node bench/harness/bench.mjs --launcher <binary> --bare <binary> --tools <dir> --out <dir>
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, rmSync, statSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fakeService, makeHome, placeFrpc, sleep, root, waitFor } from '../../tests/e2e/harness.mjs';
import { Program } from './session.mjs';
import { cpuSeconds, descendants, comm, pssKb, programAndWebProcesses, rssKb, startEpoch, sum, alive, threadNanoseconds, threadShares } from './procs.mjs';
import {
  FLOOD, FLOOD_BRIDGE_ONLY, ON_HOME, PATH_JOIN, SET_ENV_FLOOD, POLL_START, POLL_STOP, START_MANY, STOP_MANY, SUBSCRIBE,
} from './page_scripts.mjs';
import { writePlot } from './report.mjs';

const { values: opt } = parseArgs({
  options: {
    launcher: { type: 'string', default: path.join(root, 'build-bench', 'pelimor_qel') },
    bare: { type: 'string', default: path.join(root, 'build-bench', 'bench', 'pq_bench_bare') },
    tools: { type: 'string', default: path.join(root, 'build-bench', 'bench') },
    out: { type: 'string', default: path.join(root, 'bench', 'results') },
    runs: { type: 'string', default: '7' },
    lines: { type: 'string', default: '20000' },
    'flood-tunnels': { type: 'string', default: '4' },
    'flood-total': { type: 'string', default: '100000' },
    tunnels: { type: 'string', default: '50' },
    'poll-seconds': { type: 'string', default: '60' },
    'idle-seconds': { type: 'string', default: '20' },
    'idle-pages': { type: 'string', default: '' },
    only: { type: 'string', default: '' },
  },
});
const RUNS = Number(opt.runs);
const LINES = Number(opt.lines);
const TUNNELS = Number(opt.tunnels);
const FLOOD_TUNNELS = Number(opt['flood-tunnels']);
const FLOOD_EACH = Math.ceil(Number(opt['flood-total']) / FLOOD_TUNNELS);
const POLL_SECONDS = Number(opt['poll-seconds']);
const IDLE_SETTLE_MS = 5000;
const IDLE_SECONDS = Number(opt['idle-seconds']);
const FLOOD_DEADLINE_MS = Number(process.env.PQ_BENCH_FLOOD_DEADLINE_MS || 180000);
const only = new Set(opt.only ? opt.only.split(',') : ['startup', 'weight', 'size', 'idle', 'flood', 'status', 'tools', 'calls']);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const spread = (xs) => Math.max(...xs) - Math.min(...xs);
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const mb = (kb) => kb / 1024;
const fmt = (x, d = 3) => (Number.isFinite(x) ? x.toFixed(d) : String(x));

const lines = [];
const say = (text = '') => {
  lines.push(text);
  console.log(text);
};
const results = { when: new Date().toISOString(), loadAverage: loadavg(), cores: undefined };
results.cores = Number(execFileSync('nproc', { encoding: 'utf8' }).trim());

// The launcher's user: its settings name the client file, which each scenario replaces.
const launcherUser = makeHome();
const bareUser = makeHome();
const config = { config_version: 1, frpc_filename: 'frpc_linux_amd64', qel_version: '0.8.1' };
mkdirSync(launcherUser.appDir, { recursive: true });
writeFileSync(path.join(launcherUser.appDir, 'config.json'), JSON.stringify(config, null, 2));
placeFrpc(launcherUser);
const frpcPath = path.join(launcherUser.appDir, 'frpc_linux_amd64');
// Every scenario's client answers the version query ("-v", asked when the settings page opens)
// as the real client does, with one line: the page logs that answer whole, and a flood or a
// sleep there would put 20,000 lines into one log line or never answer.
const setClient = (body) =>
  writeFileSync(frpcPath, `#!/bin/sh\n[ "$1" = -v ] && { echo 0.51.0; exit 0; }\n${body}\n`, { mode: 0o755 });

const launched = [];
async function start(kind, env = {}) {
  const program =
    kind === 'launcher' ? await Program.start(opt.launcher, launcherUser, env) : await Program.start(opt.bare, bareUser);
  launched.push(program);
  return program;
}
async function stop(program) {
  // Tunnel clients the program left behind are this run's own children: end them by pid.
  const clients = descendants(program.pid).filter((p) => !comm(p).startsWith('WebKit'));
  await program.stop();
  for (const pid of clients) {
    try {
      if (alive(pid)) process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

// --- start-up and idle memory -------------------------------------------------------------

// Where the start-up goes, in seconds from exec: the document's navigation start, its last
// byte, the end of DOMContentLoaded (module scripts evaluated), the first contentful paint
// and the application's own painted-frame mark.
const PHASES = `
const done = arguments[arguments.length - 1];
const nav = performance.getEntriesByType('navigation')[0] || {};
const paint = performance.getEntriesByName('first-contentful-paint')[0];
const mark = performance.getEntriesByName('app-frame-painted')[0];
const at = (ms) => (Number.isFinite(ms) && ms > 0 ? performance.timeOrigin + ms : null);
done({navigation: performance.timeOrigin, response: at(nav.responseEnd), scripts: at(nav.domContentLoadedEventEnd),
  contentfulPaint: paint ? at(paint.startTime) : null, painted: mark ? at(mark.startTime) : null});`;
const PHASE_NAMES = ['navigation', 'response', 'scripts', 'contentfulPaint', 'painted'];

async function startupRun(kind) {
  const program = await start(kind);
  try {
    const painted = await program.paintedAt();
    const exec = startEpoch(program.pid);
    const startup = painted / 1000 - exec;
    const marks = await program.app.executeAsync(PHASES);
    const phases = Object.fromEntries(PHASE_NAMES.map((k) => [k, marks[k] === null ? NaN : marks[k] / 1000 - exec]));
    // First paint: the first contentful paint (the launcher's is the entry page's own frame);
    // interactive: the mark set two animation frames after the application has mounted.
    const firstPaint = phases.contentfulPaint;
    await sleep(IDLE_SETTLE_MS);
    const pids = programAndWebProcesses(program.pid);
    const each = pids.map((pid) => ({ name: comm(pid), kb: sum([pid], pssKb) }));
    const pss = each.reduce((a, p) => a + p.kb, 0);
    return { startup, firstPaint, pss, each, phases, processes: pids.map(comm) };
  } finally {
    await stop(program);
  }
}

// Median PSS of each process kind over the runs (one web process and one network process
// per window).
function pssByProcess(runs) {
  const names = [...new Set(runs.flatMap((r) => r.each.map((p) => p.name)))];
  return Object.fromEntries(
    names.map((n) => {
      const kb = runs.map((r) => r.each.filter((p) => p.name === n).reduce((a, p) => a + p.kb, 0));
      return [n, mb(median(kb))];
    }),
  );
}

async function startupAndMemory() {
  say('== start-up (exec to first paint and to the mounted frame painted) and idle PSS');
  // One discarded run each: the launcher's first start makes its data folder and desktop entry.
  await startupRun('launcher');
  await startupRun('bare');
  const runs = { launcher: [], bare: [] };
  for (let i = 0; i < RUNS; i++) {
    for (const kind of i % 2 ? ['bare', 'launcher'] : ['launcher', 'bare']) {
      const r = await startupRun(kind);
      runs[kind].push(r);
      say(`  run ${i + 1} ${kind.padEnd(8)} first paint ${fmt(r.firstPaint)} s, interactive ${fmt(r.startup)} s, PSS ${fmt(mb(r.pss), 1)} MB (${r.processes.join(', ')})`);
    }
  }
  const s = (k) => runs[k].map((r) => r.startup);
  const p = (k) => runs[k].map((r) => mb(r.pss));
  const out = {
    launcher: { median: median(s('launcher')), spread: spread(s('launcher')), runs: s('launcher') },
    bare: { median: median(s('bare')), spread: spread(s('bare')), runs: s('bare') },
  };
  out.ratio = out.launcher.median / out.bare.median;
  const f = (k) => runs[k].map((r) => r.firstPaint);
  out.firstPaint = {
    launcher: { median: median(f('launcher')), spread: spread(f('launcher')), runs: f('launcher') },
    bare: { median: median(f('bare')), spread: spread(f('bare')), runs: f('bare') },
  };
  out.firstPaint.ratio = out.firstPaint.launcher.median / out.firstPaint.bare.median;
  results.startup = out;
  results.memory = {
    launcherMb: median(p('launcher')),
    bareMb: median(p('bare')),
    differenceMb: median(p('launcher')) - median(p('bare')),
    byProcess: { launcher: pssByProcess(runs.launcher), bare: pssByProcess(runs.bare) },
  };
  const phase = (k, name) => median(runs[k].map((r) => r.phases[name]));
  results.startup.phases = Object.fromEntries(
    ['launcher', 'bare'].map((k) => [k, Object.fromEntries(PHASE_NAMES.map((n) => [n, phase(k, n)]))]),
  );
  const fp = out.firstPaint;
  say(`first paint launcher: median ${fmt(fp.launcher.median)} s, spread ${fmt(fp.launcher.spread)} s over ${RUNS} runs`);
  say(`first paint bare window: median ${fmt(fp.bare.median)} s, spread ${fmt(fp.bare.spread)} s over ${RUNS} runs`);
  say(`first paint ratio launcher / bare: ${fmt(fp.ratio, 2)} (goal <= 1.15)`);
  say(`interactive launcher: median ${fmt(out.launcher.median)} s, spread ${fmt(out.launcher.spread)} s over ${RUNS} runs`);
  say(`interactive bare window: median ${fmt(out.bare.median)} s, spread ${fmt(out.bare.spread)} s over ${RUNS} runs`);
  say(`interactive ratio launcher / bare: ${fmt(out.ratio, 2)} (goal <= 1.4)`);
  for (const k of ['launcher', 'bare']) {
    const ph = results.startup.phases[k];
    say(
      `  ${k.padEnd(8)} medians from exec: navigation ${fmt(ph.navigation)} s, document ${fmt(ph.response)} s, ` +
        `scripts run ${fmt(ph.scripts)} s, first contentful paint ${fmt(ph.contentfulPaint)} s, app frame ${fmt(ph.painted)} s`,
    );
  }
  say(
    `idle PSS launcher ${fmt(results.memory.launcherMb, 1)} MB, bare ${fmt(results.memory.bareMb, 1)} MB, ` +
      `difference ${fmt(results.memory.differenceMb, 1)} MB (goal <= 25 MB)`,
  );
  for (const k of ['launcher', 'bare']) {
    const by = results.memory.byProcess[k];
    say(`  ${k.padEnd(8)} PSS medians: ${Object.entries(by).map(([n, v]) => `${n} ${fmt(v, 1)} MB`).join(', ')}`);
  }
}

// --- idle CPU per page ----------------------------------------------------------------------

// Every page of the side menu, the start page of a signed-out start first.
const IDLE_PAGES = [
  ['settings', 'Settings'], ['home', 'Home'], ['newproxy', 'CreateProxy'], ['proxylist', 'ProxyList'],
  ['frpc', 'FrpcManager'], ['network', 'Network'], ['info', 'Info'],
];
const PAGE_SETTLE_MS = 6000;
const shareOf = (r) => `${fmt(r.share * 100, 2)} %`;
const idleOver = (program) => cpuOver(program, IDLE_SECONDS, (end) => sleep(end - Date.now()));

// False when the page does not open (its menu item is disabled without a sign-in).
async function openMenuPage(program, key, name) {
  await program.app.element('[data-test=side-menu]');
  await program.app.click(`[data-test=menu-${key}]`);
  try {
    await program.app.element(`[data-test=page-${name}]`, 5000);
    return true;
  } catch {
    return false;
  }
}

async function bareIdle() {
  const program = await start('bare');
  try {
    await program.paintedAt();
    await sleep(PAGE_SETTLE_MS);
    return await idleOver(program);
  } finally {
    await stop(program);
  }
}

// One start of the launcher, signed out or signed in against the fake service: each page
// opened through the side menu, left alone, then read; the window hidden last.
async function launcherIdle(signedIn, pages) {
  const service = signedIn ? await fakeService(undefined, launcherUser, { authorization: 'bench-authorization' }) : null;
  const program = await start('launcher', service ? service.env : {});
  const out = { pages: {}, hidden: null };
  try {
    await program.paintedAt();
    if (signedIn) {
      const stored = JSON.stringify({ value: 'bench-authorization', expires: Date.now() + 7 * 86400000 });
      await program.app.execute(`localStorage.setItem('authorization', arguments[0]);
        localStorage.setItem('userToken', arguments[1]); location.reload();`, [stored, 'bench-authorization']);
      await sleep(500);
      await program.app.ready();
      await waitFor('the signed-in user', async () => (await program.app.text('[data-test=watermark]'))?.includes('tester'));
    }
    for (const [key, name] of pages) {
      if (!(await openMenuPage(program, key, name))) {
        say(`  ${signedIn ? 'signed in ' : 'signed out'} ${name.padEnd(12)} does not open`);
        continue;
      }
      await sleep(PAGE_SETTLE_MS);
      out.pages[name] = await idleOver(program);
      say(`  ${signedIn ? 'signed in ' : 'signed out'} ${name.padEnd(12)} ${shareOf(out.pages[name])} of one core`);
    }
    await openMenuPage(program, 'settings', 'Settings');
    await program.app.invoke('plugin:window|hide', {});
    await sleep(PAGE_SETTLE_MS);
    out.hidden = await idleOver(program);
    say(`  ${signedIn ? 'signed in ' : 'signed out'} window hidden (settings page) ${shareOf(out.hidden)} of one core`);
  } finally {
    // The next start of this user begins signed out again.
    if (signedIn) await program.app.execute(`localStorage.removeItem('authorization'); localStorage.removeItem('userToken')`);
    await stop(program);
    await service?.goAway();
  }
  return out;
}

async function idlePages() {
  const wanted = opt['idle-pages'] ? new Set(opt['idle-pages'].split(',')) : null;
  const pages = IDLE_PAGES.filter(([key]) => !wanted || wanted.has(key));
  say(`== idle CPU of the program and its web processes, ${IDLE_SECONDS} s from ${PAGE_SETTLE_MS / 1000} s after opening each page`);
  const bare = [await bareIdle()];
  say(`  bare window ${shareOf(bare[0])} of one core`);
  const signedOut = await launcherIdle(false, pages);
  const signedIn = await launcherIdle(true, pages);
  bare.push(await bareIdle());
  say(`  bare window again ${shareOf(bare[1])} of one core`);
  results.idle = { seconds: IDLE_SECONDS, settleSeconds: PAGE_SETTLE_MS / 1000, bare, signedOut, signedIn };
  const row = (name) =>
    `${name}: signed out ${signedOut.pages[name] ? shareOf(signedOut.pages[name]) : '-'}, signed in ${signedIn.pages[name] ? shareOf(signedIn.pages[name]) : '-'}`;
  say(`idle CPU, % of one core (bare window ${shareOf(bare[0])} and ${shareOf(bare[1])}):`);
  for (const [, name] of pages) say(`  ${row(name)}`);
  say(`  window hidden: signed out ${shareOf(signedOut.hidden)}, signed in ${shareOf(signedIn.hidden)}`);
}

// --- page weight ---------------------------------------------------------------------------

function pageWeight() {
  say('== page files as embedded');
  const text = execFileSync(path.join(opt.tools, 'pq_bench_page_weight'), { encoding: 'utf8' });
  const files = text
    .trim()
    .split('\n')
    .map((l) => l.split(' '))
    .map(([file, raw, brotli]) => ({ file, raw: Number(raw), brotli: Number(brotli) }));
  for (const f of files) say(`  ${f.file.padEnd(40)} ${String(f.raw).padStart(9)} raw ${String(f.brotli).padStart(9)} brotli`);
  const raw = files.reduce((a, f) => a + f.raw, 0);
  const brotli = files.reduce((a, f) => a + f.brotli, 0);
  results.pageWeight = { files, raw, brotli };
  say(`page files: ${raw} bytes raw, ${brotli} bytes Brotli-compressed (goal raw <= 1,200,000 bytes)`);
}

// --- program size ----------------------------------------------------------------------------

function programSize() {
  say('== program file as run (the release build, installed stripped, page included)');
  const bytes = statSync(opt.launcher).size;
  const described = execFileSync('file', ['-b', opt.launcher], { encoding: 'utf8' }).trim();
  results.programSize = { bytes, file: described };
  say(`  ${opt.launcher}: ${described}`);
  say(`program file: ${bytes} bytes = ${fmt(bytes / 1e6, 2)} MB (goal <= 2.5 MB)`);
}

// --- log throughput --------------------------------------------------------------------------

function plainReader() {
  const flood = path.join(opt.tools, 'pq_bench_flood');
  const count = path.join(opt.tools, 'pq_bench_count');
  const r = spawnSync('sh', ['-c', `"${flood}" | "${count}"`], {
    env: { ...process.env, PQ_BENCH_LINES: String(LINES) },
    encoding: 'utf8',
  });
  const [n, seconds] = r.stdout.trim().split(' ').map(Number);
  return { lines: n, seconds, rate: n / seconds };
}

function summarize(flood) {
  const latencies = flood.probes.map((p) => p.latency);
  return {
    seconds: flood.seconds,
    received: flood.received,
    complete: flood.complete,
    rate: flood.received / flood.seconds,
    started: flood.started,
    latency: {
      count: latencies.length,
      median: latencies.length ? median(latencies) : NaN,
      p95: latencies.length ? quantile(latencies, 0.95) : NaN,
      max: latencies.length ? Math.max(...latencies) : NaN,
      failed: flood.probes.filter((p) => !p.ok).length,
    },
    probes: flood.probes,
  };
}

function sayFlood(label, f, expected, goal) {
  const l = f.latency;
  say(
    `${label}: ${f.received} of ${expected} lines in ${fmt(f.seconds, 2)} s = ${fmt(f.rate, 0)} lines/s` +
      `${f.complete ? '' : ' (INCOMPLETE: deadline reached)'}${goal ? ' (goal >= 20000 lines/s)' : ''}`,
  );
  say(
    `  get_system_info meanwhile (every 100 ms, latency from when it was due): ${l.count} answered, ` +
      `median ${fmt(l.median, 1)} ms, p95 ${fmt(l.p95, 1)} ms, max ${fmt(l.max, 1)} ms, ${l.failed} failed; ` +
      `all within 100 ms: ${l.count > 0 && l.max <= 100 ? 'yes' : 'no'}`,
  );
  const m = f.memory;
  say(
    `  launcher RSS ${fmt(mb(m.before), 1)} MB before, peak ${fmt(mb(m.peak), 1)} MB; ` +
      `web processes ${fmt(mb(m.web.before), 1)} MB before, peak ${fmt(mb(m.web.peak), 1)} MB`,
  );
}

async function logThroughput() {
  say(`== log throughput: ${LINES} lines from a fake tunnel client, written as fast as it can`);
  const plainBefore = plainReader();
  const floodClient = (lines) => setClient(`PQ_BENCH_LINES=${lines} exec "${path.join(opt.tools, 'pq_bench_flood')}"`);
  floodClient(LINES);
  const program = await start('launcher');
  let bridge;
  let service;
  let many;
  try {
    await program.paintedAt();
    say(`  on the home page at rest (${await program.app.executeAsync(ON_HOME)} animations or messages left)`);
    await sleep(1000);
    // Each flood with the peaks of the launcher's and the web processes' resident memory.
    const flood = async (script, args) => {
      const r = await rssWhile(program.pid, () => program.app.executeAsync(script, args));
      if (r.result.error) throw new Error(r.result.error);
      return { ...summarize(r.result), memory: { before: r.before, peak: r.peak, end: r.end, web: r.web } };
    };
    bridge = await flood(FLOOD_BRIDGE_ONLY, ['778', LINES, 100, FLOOD_DEADLINE_MS]);
    const id = '777';
    await program.app.executeAsync(SUBSCRIBE, [id]);
    service = await flood(FLOOD, [[id], LINES, 100, FLOOD_DEADLINE_MS]);
    // Several tunnels at once, as many lines in all as the page's bounds will have to cut.
    const ids = Array.from({ length: FLOOD_TUNNELS }, (_, i) => String(7001 + i));
    for (const t of ids) await program.app.executeAsync(SUBSCRIBE, [t]);
    floodClient(FLOOD_EACH);
    many = await flood(FLOOD, [ids, FLOOD_EACH, 100, FLOOD_DEADLINE_MS]);
  } finally {
    await stop(program);
  }
  const plainAfter = plainReader();
  const plainRate = median([plainBefore.rate, plainAfter.rate]);
  results.throughput = { lines: LINES, plainRate, pageRate: service.rate, service, bridge, many: { tunnels: FLOOD_TUNNELS, each: FLOOD_EACH, ...many } };
  say(`start_frpc_instance answered after ${fmt(service.started?.at ?? NaN, 0)} ms: ${JSON.stringify(service.started?.answer)}`);
  sayFlood("page's log service", service, LINES, true);
  sayFlood('bare bridge listener in the same page (no log service work)', bridge, LINES, false);
  sayFlood(`page's log service, ${FLOOD_TUNNELS} tunnels at once`, many, FLOOD_EACH * FLOOD_TUNNELS, true);
  say(`plain counting reader, same lines: ${fmt(plainRate, 0)} lines/s; log service / plain = ${fmt(service.rate / plainRate, 4)}`);
}

// --- status polling --------------------------------------------------------------------------

async function cpuOver(program, seconds, during) {
  const pids = programAndWebProcesses(program.pid);
  const threadsBefore = threadNanoseconds(pids);
  const before = sum(pids, cpuSeconds);
  const t0 = Date.now();
  await during(t0 + seconds * 1000);
  const wall = (Date.now() - t0) / 1000;
  const pidsAfter = programAndWebProcesses(program.pid);
  const after = sum(pidsAfter, cpuSeconds);
  const threads = threadShares(threadsBefore, threadNanoseconds(pidsAfter));
  return { cpu: after - before, wall, share: (after - before) / wall, threads };
}

const POLL_EVERY_MS = 5000;

async function statusPolling() {
  say(`== status polling: ${TUNNELS} recorded tunnels, check_frpc_status for each every ${POLL_EVERY_MS / 1000} s, ${POLL_SECONDS} s`);
  setClient('exec sleep 3600');
  const program = await start('launcher');
  const ids = Array.from({ length: TUNNELS }, (_, i) => String(5001 + i));
  try {
    await program.paintedAt();
    say(`  on the home page at rest (${await program.app.executeAsync(ON_HOME)} animations or messages left)`);
    const started = await program.app.executeAsync(START_MANY, [ids]);
    const refused = started.filter((r) => !r.ok);
    if (refused.length) say(`  ${refused.length} starts refused: ${JSON.stringify(refused[0].error)}`);
    await sleep(IDLE_SETTLE_MS);
    const idle = await cpuOver(program, POLL_SECONDS, (end) => sleep(end - Date.now()));
    const polled = await cpuOver(program, POLL_SECONDS, async (end) => {
      await program.app.executeAsync(POLL_START, [ids, POLL_EVERY_MS, Math.ceil((POLL_SECONDS * 1000) / POLL_EVERY_MS)]);
      await sleep(end - Date.now());
    });
    const { rounds, running, runs } = await program.app.executeAsync(POLL_STOP);
    await program.app.executeAsync(STOP_MANY, [ids]);
    results.statusPolling = { tunnels: TUNNELS, rounds, running, runs, idle, polled };
    say(`  idle with ${TUNNELS} tunnels, no polling: ${fmt(idle.cpu, 2)} s CPU in ${fmt(idle.wall, 1)} s = ${fmt(idle.share * 100, 2)} % of one core`);
    say(
      `status polling: ${fmt(polled.cpu, 2)} s CPU in ${fmt(polled.wall, 1)} s = ${fmt(polled.share * 100, 2)} % of one core ` +
        `(${rounds} rounds answered in ${runs} runs of answers, ${running} of ${TUNNELS} reported running in the last)`,
    );
    for (const [label, minute] of [['idle', idle], ['polled', polled]]) {
      say(`  threads, ${label} minute (ms): ${minute.threads.map(([name, ms]) => `${name} ${fmt(ms, 1)}`).join(', ')}`);
    }
  } finally {
    await stop(program);
  }
}

// --- desktop tools of the scheme registration ------------------------------------------------

function timeTool(argv, env) {
  const t0 = process.hrtime.bigint();
  spawnSync(argv[0], argv.slice(1), { env, stdio: 'ignore' });
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

async function desktopTools() {
  say('== the two desktop tools that the scheme registration runs at every start');
  const { desktop } = await import('../../tests/e2e/harness.mjs');
  const env = { ...process.env, ...(await desktop()), ...launcherUser.dirs };
  const apps = path.join(launcherUser.dirs.XDG_DATA_HOME, 'applications');
  const entry = `${path.basename(opt.launcher)}-handler.desktop`;
  const udd = [];
  const mime = [];
  for (let i = 0; i < RUNS; i++) {
    udd.push(timeTool(['update-desktop-database', apps], env));
    mime.push(timeTool(['xdg-mime', 'default', entry, 'x-scheme-handler/pelimor'], env));
  }
  const both = median(udd) + median(mime);
  results.desktopTools = { updateDesktopDatabase: median(udd), xdgMime: median(mime), both };
  const startup = results.startup?.launcher?.median;
  say(`  update-desktop-database median ${fmt(median(udd))} s, xdg-mime median ${fmt(median(mime))} s`);
  say(
    `desktop tools at start: ${fmt(both)} s` +
      (startup ? ` = ${fmt((both / startup) * 100, 1)} % of the launcher's start-up median` : ''),
  );
}

// --- large calls from the page ---------------------------------------------------------------

// The launcher's resident memory, sampled every 100 ms while `during` runs. A launcher that
// grows beyond 6 GB is ended, so that a flood cannot take the machine's memory.
const RSS_GUARD_KB = 6 * 1024 * 1024;
const webRssKb = (pid) => sum(programAndWebProcesses(pid).slice(1), rssKb);
const threadCount = (pid) => {
  try {
    return Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
};
async function rssWhile(pid, during) {
  const samples = [rssKb(pid)];
  const web = [webRssKb(pid)];
  const threads = [threadCount(pid)];
  const timer = setInterval(() => {
    const now = rssKb(pid);
    samples.push(now);
    web.push(webRssKb(pid));
    threads.push(threadCount(pid));
    if (now > RSS_GUARD_KB && alive(pid)) process.kill(pid, 'SIGKILL');
  }, 100);
  try {
    let result;
    try {
      result = await during();
    } catch (e) {
      result = { error: alive(pid) ? e.message : 'the launcher was ended at 6 GB' };
    }
    return {
      result, before: samples[0], peak: Math.max(...samples), end: rssKb(pid),
      web: { before: web[0], peak: Math.max(...web) }, threads: { before: threads[0], peak: Math.max(...threads) },
    };
  } finally {
    clearInterval(timer);
  }
}

async function largeCalls() {
  say('== large calls from the page: path joins of many parts, floods of set_env with large values');
  const program = await start('launcher');
  try {
    await program.paintedAt();
    const floods = [];
    // One name with a large value, as a page that keeps changing one setting; then many
    // names with values just within the limit.
    for (const [count, size, names] of [[1000, 300 * 1024, 1], [3000, 4096, 50]]) {
      const r = await rssWhile(program.pid, () => program.app.executeAsync(SET_ENV_FLOOD, [count, size, names]));
      await sleep(2000);
      const settled = rssKb(program.pid);
      floods.push({ count, size, names, ...r, settled });
      say(
        `  ${count} set_env calls of ${size} bytes for ${names} name(s) at once: ` +
          (r.result.error ? r.result.error : `answered in ${fmt(r.result.seconds, 2)} s ${JSON.stringify(r.result.outcomes)}`),
      );
      say(
        `    launcher RSS ${fmt(mb(r.before), 1)} MB before, peak ${fmt(mb(r.peak), 1)} MB, ` +
          `${fmt(mb(settled), 1)} MB 2 s after (growth ${fmt(mb(settled - r.before), 1)} MB); ` +
          `web processes ${fmt(mb(r.web.before), 1)} MB before, peak ${fmt(mb(r.web.peak), 1)} MB; ` +
          `threads ${r.threads.before} before, peak ${r.threads.peak}`,
      );
    }
    if (!alive(program.pid)) return;
    const joins = [];
    for (const parts of [10000, 20000, 40000]) {
      const r = await program.app.executeAsync(PATH_JOIN, [parts]);
      joins.push({ parts, ...r });
      say(`  plugin:path|join of ${parts} parts: ${fmt(r.ms, 1)} ms${r.ok ? '' : ` (error ${r.error})`}`);
    }
    const ratio = joins[2].ms / joins[0].ms;
    say(`path join 40000 / 10000 parts: ${fmt(ratio, 2)} (linear: about 4, quadratic: about 16)`);
    results.largeCalls = { joins, joinRatio: ratio, floods };
  } finally {
    await stop(program);
  }
}

// --- run -------------------------------------------------------------------------------------

try {
  say(`Pelimor Qel benchmarks, ${results.when}, ${results.cores} cores, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  if (only.has('weight')) pageWeight();
  if (only.has('size')) programSize();
  if (only.has('startup')) await startupAndMemory();
  if (only.has('tools')) await desktopTools();
  if (only.has('idle')) await idlePages();
  if (only.has('flood')) await logThroughput();
  if (only.has('status')) await statusPolling();
  if (only.has('calls')) await largeCalls();
  say(`load average at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  mkdirSync(opt.out, { recursive: true });
  writeFileSync(path.join(opt.out, 'report.txt'), lines.join('\n') + '\n');
  writeFileSync(path.join(opt.out, 'results.json'), JSON.stringify(results, null, 2));
  const plot = writePlot(results, opt.out);
  if (plot) console.log(`plot: ${plot}`);
  console.log(`report: ${path.join(opt.out, 'report.txt')}`);
} finally {
  for (const p of launched) {
    try {
      if (alive(p.pid)) await stop(p);
    } catch {}
  }
  for (const u of [launcherUser, bareUser]) rmSync(u.home, { recursive: true, force: true });
}
process.exit(0);
