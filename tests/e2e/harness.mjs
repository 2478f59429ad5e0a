// Drives the real launcher through WebKitWebDriver: a display and a session bus shared by
// the run, and per test its own HOME and XDG folders, driver, session and clean-up.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const artifacts = path.join(here, 'artifacts');

export const binary = process.env.PQ_BINARY || path.join(root, 'build', 'pelimor_qel');
export const fakeServiceBinary =
  process.env.PQ_FAKE_SERVICE || path.join(path.dirname(binary), 'tests', 'fakes', 'pq_fake_service');
export const identifier = 'com.pm-qel.app';
const fakes = path.join(root, 'tests', 'fakes');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(what, probe, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// --- display and bus, once per test process ---------------------------------------------

let shared;
const sharedChildren = [];

function cleanupShared() {
  for (const child of sharedChildren) {
    try {
      process.kill(child, 'SIGTERM');
    } catch {}
  }
}
process.on('exit', cleanupShared);

export async function desktop() {
  if (shared) return shared;
  const env = {};
  if (!process.env.DISPLAY) {
    const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    sharedChildren.push(xvfb.pid);
    const display = await new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdout.on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(text.trim());
      });
      xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    });
    env.DISPLAY = `:${display}`;
  } else {
    env.DISPLAY = process.env.DISPLAY;
  }
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    const out = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
      encoding: 'utf8',
    }).trim().split('\n');
    env.DBUS_SESSION_BUS_ADDRESS = out[0];
    sharedChildren.push(Number(out[1]));
  } else {
    env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
  }
  shared = env;
  return env;
}

// Clean-up per test, last registered first: the program stops before its folders go.
const cleanups = new WeakMap();
export function onCleanup(t, fn) {
  if (!t) return;
  let list = cleanups.get(t);
  if (!list) {
    list = [];
    cleanups.set(t, list);
    t.after(async () => {
      for (const f of list.reverse()) {
        try {
          await f();
        } catch (e) {
          console.error('clean-up failed:', e.message);
        }
      }
    });
  }
  list.push(fn);
}

// --- processes of a test's user ------------------------------------------------------------

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'latin1');
  } catch {
    return null;
  }
}

// Live processes started with the test's HOME: the launcher, WebKit's helper processes and
// the tunnel clients it started, also after they were handed to another parent.
export function userProcesses(user) {
  const mark = `HOME=${user.home}\0`;
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    const stat = readProc(name, 'stat');
    if (!stat || / Z /.test(stat.slice(stat.lastIndexOf(')')))) continue;
    const environ = readProc(name, 'environ');
    if (!environ || !(environ.startsWith(mark) || environ.includes(`\0${mark}`))) continue;
    const comm = (readProc(name, 'comm') ?? '').trim();
    const cmdline = (readProc(name, 'cmdline') ?? '').split('\0').filter(Boolean);
    found.push({ pid: Number(name), comm, cmdline });
  }
  return found;
}

// WebKit's network process keeps writing browser storage after the program has gone; a
// second start that reads it earlier can miss what the first run stored.
export async function waitForWebKitHelpers(user, timeoutMs = 20000) {
  await waitFor('WebKit helper processes to end',
    () => !userProcesses(user).some((p) => p.comm.startsWith('WebKit') && p.comm !== 'WebKitWebDriver'), timeoutMs);
}

function killLeftovers(user) {
  for (const p of userProcesses(user)) {
    try {
      process.kill(p.pid, 'SIGKILL');
    } catch {}
  }
}

// --- per-test user folders -----------------------------------------------------------------

export function makeHome(t) {
  const home = mkdtempSync(path.join(tmpdir(), 'pq-e2e-'));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, '.runtime'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const appDir = path.join(dirs.XDG_DATA_HOME, identifier);
  const user = { home, dirs, appDir, keep: false, opened: path.join(home, 'opened-urls') };
  installBrowser(user);
  onCleanup(t, () => {
    killLeftovers(user);
    if (!user.keep) {
      try {
        execFileSync('chattr', ['-R', '-i', home], { stdio: 'ignore' });
      } catch {}
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });
  return user;
}

// The user's default web browser is tests/fakes/fake_browser.sh, which notes every address
// the desktop's URL opener hands it; nothing is opened for real.
function installBrowser(user) {
  const applications = path.join(user.dirs.XDG_DATA_HOME, 'applications');
  mkdirSync(applications, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(path.join(applications, 'pq-test-browser.desktop'),
    '[Desktop Entry]\nType=Application\nName=Test browser\n' +
    `Exec=${path.join(fakes, 'fake_browser.sh')} ${user.opened} %u\n` +
    `MimeType=${schemes.join(';')};\nNoDisplay=true\n`);
  writeFileSync(path.join(user.dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=pq-test-browser.desktop`).join('\n')}\n`);
}

// The addresses handed to the desktop's URL opener so far, oldest first.
export function openedUrls(user) {
  return existsSync(user.opened) ? readFileSync(user.opened, 'utf8').split('\n').filter(Boolean) : [];
}

// Installs the fake tunnel client (tests/fakes/fake_frpc.py) as the data folder's
// frpc_linux_amd64; it runs tunnels as the fake service's /__control/client says. A data
// folder without settings gets a config.json that names the client, so the settings page
// (where a start without a sign-in lands) finds it and asks for no download.
export function placeFrpc(user) {
  mkdirSync(user.appDir, { recursive: true });
  const client = path.join(user.appDir, 'frpc_linux_amd64');
  copyFileSync(path.join(fakes, 'fake_frpc.py'), client);
  chmodSync(client, 0o755);
  const config = path.join(user.appDir, 'config.json');
  if (!existsSync(config)) {
    writeFileSync(config, JSON.stringify({
      config_version: 2, env_vars: {}, frpc_filename: 'frpc_linux_amd64', frpc_version: null, qel_version: '0.8.1',
    }, null, 2));
  }
}

// Asks every visible window of a process to close as the window manager's close button
// does (WM_DELETE_WINDOW, GTK's delete event); answers the window ids.
export async function closeByWindowManager(pid) {
  const env = { ...process.env, ...(await desktop()) };
  const ids = await waitFor(`a window of process ${pid}`, () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { env, encoding: 'utf8' })
        .split('\n').filter(Boolean);
    } catch {
      return null;  // xdotool ends with status 1 while it finds none
    }
  });
  execFileSync('/usr/bin/python3', [path.join(fakes, 'wm_close.py'), ...ids], { env });
  return ids;
}

// --- WebDriver -----------------------------------------------------------------------------

class WebDriverError extends Error {
  constructor(status, body) {
    super(`${body?.value?.error ?? status}: ${body?.value?.message ?? JSON.stringify(body)}`);
    this.body = body;
  }
}

export async function request(base, method, route, body) {
  const res = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  const json = text ? JSON.parse(text) : {};
  if (!res.ok) throw new WebDriverError(res.status, json);
  return json.value;
}

// The page side of the bridge, run inside the page: one call, answered in a run of answers
// of a reply event; the answer itself, or as text when asked.
const CALL_SCRIPT = `
const [cmd, args, asText, done] = arguments;
const id = Math.floor(Math.random() * 2 ** 31);
const onReply = (event) => {
  const reply = JSON.parse(event.detail).find((r) => r && r.id === id);
  if (!reply) return;
  document.removeEventListener('pq-bridge:reply', onReply);
  done(asText ? JSON.stringify(reply) : reply);
};
document.addEventListener('pq-bridge:reply', onReply);
document.dispatchEvent(new CustomEvent('pq-bridge:call', {detail: JSON.stringify({id, cmd, args})}));
`;

export class Launcher {
  constructor({ driver, base, sessionId, output, user }) {
    Object.assign(this, { driver, base, sessionId, output, user });
  }

  route(suffix) {
    return `/session/${this.sessionId}${suffix}`;
  }

  execute(script, args = []) {
    return request(this.base, 'POST', this.route('/execute/sync'), { script, args });
  }

  executeAsync(script, args = []) {
    return request(this.base, 'POST', this.route('/execute/async'), { script, args });
  }

  // {ok, value} or {ok: false, error} as the bridge answers the page.
  invoke(cmd, args = {}) {
    return this.executeAsync(CALL_SCRIPT, [cmd, args, false]);
  }

  // The reply's JSON text with its members in the order the page received them (WebDriver's
  // own answers do not keep the order of object members).
  invokeText(cmd, args = {}) {
    return this.executeAsync(CALL_SCRIPT, [cmd, args, true]);
  }

  url() {
    return request(this.base, 'GET', this.route('/url'));
  }

  windowRect() {
    return request(this.base, 'GET', this.route('/window/rect'));
  }

  setWindowRect(rect) {
    return request(this.base, 'POST', this.route('/window/rect'), rect);
  }

  // Runs fn with the window at this size, then gives the window back its first size.
  async atWindowSize({ width, height }, fn) {
    const first = await this.windowRect();
    await this.setWindowRect({ width, height });
    await waitFor(`the window at ${width} x ${height}`, () =>
      this.execute('return innerWidth <= arguments[0] && innerHeight <= arguments[1]', [width, height]));
    await sleep(400);
    try {
      return await fn();
    } finally {
      await this.setWindowRect({ width: first.width, height: first.height });
      await waitFor('the first window size', () => this.execute('return innerWidth === arguments[0]', [first.width]));
    }
  }

  windowHandles() {
    return request(this.base, 'GET', this.route('/window/handles'));
  }

  // Later commands of the session go to the window of that handle.
  switchToWindow(handle) {
    return request(this.base, 'POST', this.route('/window'), { handle });
  }

  closeWindow() {
    return request(this.base, 'DELETE', this.route('/window'));
  }

  // Collects bridge events for the given handler ids into window.__heard.
  async collectEvents(ids) {
    await this.execute(`const ids = arguments[0]; window.__heard = window.__heard || [];
      document.addEventListener('pq-bridge:events', (e) => {
        for (const d of JSON.parse(e.detail)) if (ids.includes(d.id)) window.__heard.push(d); });`, [ids]);
  }

  async heard(count) {
    return this.executeAsync(`const [count, done] = arguments;
      const poll = () => window.__heard.length >= count ? done(window.__heard) : setTimeout(poll, 50); poll();`,
      [count]);
  }

  // A real primary-button press and release at a point of the page.
  async pressAt(x, y) {
    await request(this.base, 'POST', this.route('/actions'), {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x, y, origin: 'viewport' },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      }],
    });
  }

  // The WebDriver id of the first element matching a CSS selector, waited for.
  async element(css, timeoutMs = 20000) {
    return waitFor(`element ${css}`, async () => {
      const found = await request(this.base, 'POST', this.route('/element'), { using: 'css selector', value: css });
      return Object.values(found)[0];
    }, timeoutMs);
  }

  // A real pointer click in the window, as a person makes it.
  async click(css) {
    const id = await this.element(css);
    await request(this.base, 'POST', this.route(`/element/${id}/click`), {});
  }

  // Waits until the first element matching a CSS selector has kept its place and size for two
  // animation frames: a click is aimed where the element is when it is asked for, and lands
  // wherever the element has moved by the time the press arrives.
  async still(css) {
    await waitFor(`${css} to come to rest`, () => this.executeAsync(`const [css, done] = arguments;
      const box = () => JSON.stringify(document.querySelector(css)?.getBoundingClientRect() ?? null);
      const first = box();
      requestAnimationFrame(() => requestAnimationFrame(() => done(first !== 'null' && box() === first)));`, [css]));
  }

  async text(css) {
    return this.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', [css]);
  }

  async screenshot(name) {
    // Two animation frames: the latest layout has been painted before the picture is taken.
    await this.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
    // Drawn without compositing, the view presents a frame only when something was painted,
    // and the screenshot waits for the next one: a pixel in the corner changes between two
    // alphas too faint to show until the picture is taken.
    await this.execute(`const mark = document.createElement('div');
      mark.id = '__pq-repaint';
      Object.assign(mark.style, { position: 'fixed', left: '0', top: '0', width: '1px', height: '1px', pointerEvents: 'none' });
      document.documentElement.appendChild(mark);
      let odd = false;
      window.__pqRepaint = setInterval(() => (mark.style.background = (odd = !odd) ? '#00000001' : '#00000000'), 100);`);
    let data;
    try {
      data = await request(this.base, 'GET', this.route('/screenshot'));
    } finally {
      await this.execute(`clearInterval(window.__pqRepaint); document.getElementById('__pq-repaint')?.remove()`);
    }
    mkdirSync(artifacts, { recursive: true });
    const file = path.join(artifacts, `${name}.png`);
    writeFileSync(file, Buffer.from(data, 'base64'));
    return file;
  }

  // Waits until the page at the embedded origin has finished loading.
  // The page loaded and the application mounted over the entry page's own frame, whose
  // elements look the same but answer nothing.
  // Runs `script` (storage changes, a route), then reloads the page and waits for the new
  // document: ready() alone could still see the old one, which stays complete and mounted until
  // the reload begins.
  async reload(script = '', args = []) {
    await this.execute(`window.__pqBeforeReload = true; ${script}; location.reload();`, args);
    await waitFor('the reloaded page', async () => !(await this.execute('return !!window.__pqBeforeReload')));
    await this.ready();
  }

  async ready() {
    await waitFor('the page', async () => {
      const state = await this.execute(
        `return [location.origin, document.readyState, !document.querySelector('.app-prerendered')]`);
      return state[0] === 'pq://localhost' && state[1] === 'complete' && state[2];
    });
  }

  async waitForOutput(text, timeoutMs = 15000) {
    return waitFor(`console line ${JSON.stringify(text)}`, () => this.output.stdout.includes(text), timeoutMs);
  }

  // The launcher processes the driver started (its direct children).
  programPids() {
    try {
      const pid = this.driver.pid;
      return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  }

  async waitForExit(timeoutMs = 15000) {
    await waitFor('the launcher to end', () => this.programPids().length === 0, timeoutMs);
  }

  // Sends a call without waiting for its answer (for calls that end the page).
  async fire(cmd, args = {}) {
    await this.execute(
      `document.dispatchEvent(new CustomEvent('pq-bridge:call', {detail: JSON.stringify({id: -1, cmd: arguments[0], args: arguments[1]})}))`,
      [cmd, args]).catch(() => {});
  }

  async stop() {
    if (this.sessionId) {
      try {
        await request(this.base, 'DELETE', `/session/${this.sessionId}`);
      } catch {}
      this.sessionId = null;
    }
    try {
      await this.waitForExit(5000);
    } catch {
      for (const pid of this.programPids()) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {}
      }
      await this.waitForExit(5000).catch(() => {});
    }
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      this.driver.kill('SIGTERM');
      await new Promise((r) => this.driver.once('exit', r));
    }
    // So that a next start with the same folders finds browser storage written whole.
    await waitForWebKitHelpers(this.user, 15000).catch((e) => console.error(e.message));
  }
}

// --- the fake service ------------------------------------------------------------------------

// Starts pq_fake_service for one test, every host of the deployment record on a loopback
// port of its own; the record lies in the test's HOME, and `env` points the launcher (native
// side and page) and the fake tunnel client at it. The controls are those listed at the top
// of tests/fakes/fake_service.cpp. A request the launcher sent to the wrong host fails the
// test at its end unless `allowMisdirected` is given.
export async function fakeService(t, user, { authorization, allowMisdirected = false } = {}) {
  if (!existsSync(fakeServiceBinary)) throw new Error(`no fake service at ${fakeServiceBinary}`);
  const deployment = path.join(user.home, 'deployment.json');
  const args = ['--port', '0', '--write-deployment', deployment];
  if (authorization) args.push('--authorization', authorization);
  const output = { stdout: '', stderr: '' };
  let child;
  let ended;
  const start = (extra = []) => {
    child = spawn(fakeServiceBinary, [...args, ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => (output.stdout += d));
    child.stderr.on('data', (d) => (output.stderr += d));
    ended = new Promise((r) => child.once('exit', r));
  };
  start();
  let service;
  let misdirected = [];
  onCleanup(t, async () => {
    if (child.exitCode === null && child.signalCode === null) {
      misdirected = service ? await service.misdirected().catch(() => []) : [];
      child.kill('SIGTERM');
      await ended;
    }
  });
  t?.after(() => {
    if (!allowMisdirected && misdirected.length) {
      throw new Error(`requests sent to the wrong host:\n${misdirected.map((r) => `${r.method} ${r.target} -> ${r.host}`).join('\n')}`);
    }
  });
  const port = await waitFor('the fake service', () => {
    if (child.exitCode !== null) throw new Error(`fake service ended: ${output.stderr}`);
    const m = /listening (\d+)/.exec(output.stdout);
    return m && existsSync(deployment) && Number(m[1]);
  });
  const hosts = JSON.parse(readFileSync(deployment, 'utf8'));
  const base = `http://127.0.0.1:${port}`;
  const control = async (route, body) => {
    const res = await fetch(`${base}/__control/${route}`, body === undefined ? {} : {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`control ${route}: ${JSON.stringify(answer)}`);
    return answer;
  };
  service = {
    base,  // the dev_api host, which also takes the controls
    port,
    hosts,  // deployment key -> address
    url: (host, suffix = '') => hosts[host] + suffix,
    deployment,
    output,
    env: { PELIMOR_DEPLOYMENT: deployment },
    control,
    reset: () => control('reset', {}),
    state: () => control('state'),
    // Requests as received, oldest first; `host` and `path` narrow them down.
    requests: async ({ host, path: only } = {}) =>
      (await control('requests')).filter((r) => (!host || r.host === host) && (!only || r.path === only)),
    misdirected: async () => (await control('requests')).filter((r) => r.misdirected),
    setUser: (patch) => control('user', patch),
    setTunnels: (list) => control('proxies', { list }),
    setNodes: (list) => control('nodes', { list }),
    setNodeStatus: (list) => control('node_status', { list }),
    setHelpInfo: (patch) => control('help_info', patch),
    setIpLookup: (answer) => control('ip_lookup', answer),
    // mode: ok | refuse | null | fail | garbage | stall | limit | pending | badbox | nokey
    setAction: (action, { mode = 'ok', msg, delay_ms, authorization: refreshed } = {}) =>
      control('mode', { action, mode, msg, delay_ms, authorization: refreshed }),
    setPath: (host, suffix, { status, cors, stall, delay_ms } = {}) =>
      control('path', { host, path: suffix, status, cors, stall, delay_ms }),
    loginCode: async (redirectUrl) => (await control('code', redirectUrl ? { redirect_url: redirectUrl } : {})).code,
    // answer: pending | approve | deny | expire; without an id, every open and later request
    kelo: (answer, requestUuid) => control('kelo', requestUuid ? { answer, request_uuid: requestUuid } : { answer }),
    // behaviour: success | fail | silent | late | stderr | sgr | markup | bytes
    setClient: (behaviour, { tunnel, reason, delay_ms } = {}) =>
      control('client', { tunnel: tunnel === undefined ? undefined : String(tunnel), behaviour, reason, delay_ms }),
    clientRuns: () => control('client/runs'),
    setFeed: (feed) => control('feed', feed),
    // The service goes away: every host refuses connections until `comeBack`, which starts
    // it again on the same ports, in its state at start.
    goAway: async () => {
      child.kill('SIGTERM');
      await ended;
    },
    comeBack: async () => {
      const before = output.stdout.length;
      start(['--ports-of', deployment]);
      await waitFor('the fake service again', () => {
        if (child.exitCode !== null) throw new Error(`fake service ended: ${output.stderr}`);
        return /listening \d+/.test(output.stdout.slice(before));
      });
    },
  };
  return service;
}

// Records for the fake service's lists, each a patch over its complete default record.
// Tunnels: running elsewhere, disabled, HTTP and HTTPS with domains, an IPv6 local address.
export const sampleTunnels = [
  { id: 1, proxyName: 'ssh', localPort: 22 },
  { id: 2, proxyName: 'elsewhere', online: true },
  { id: 3, proxyName: 'disabled', status: false },
  { id: 4, proxyName: 'site', proxyType: 'http', localPort: 80, remotePort: 80, domain: '["web.example.com"]' },
  { id: 5, proxyName: 'secure', proxyType: 'https', localPort: 443, remotePort: 443,
    domain: '["secure.example.com","www.secure.example.com"]', autoTls: 'true', forceHttps: true },
  { id: 6, proxyName: 'dns6', proxyType: 'udp', localIp: '::1', localPort: 53 },
];

// Nodes: full, real-name only, each status the screens tell apart, port ranges, vip and
// svip groups, long and short host names.
export const sampleNodes = [
  { id: 1, name: '上海一号', classify: 1, hostname: 'sh1.nodes.example.com', allowPort: '(10000,60000)', bandwidth: 1024, bandwidthMagnification: 2 },
  { id: 2, name: '满载节点', classify: 1, fullyLoaded: true },
  { id: 3, name: '实名节点', classify: 2, needRealname: true, hostname: 'hk.example.net' },
  { id: 4, name: 'VIP 节点', classify: 3, group: 'vip;svip', hostname: 'frp.top' },
  { id: 5, name: 'SVIP 节点', classify: 3, group: 'svip', allowPort: '' },
  { id: 6, name: '禁用节点', status: 401 },
  { id: 7, name: '维护节点', status: 501 },
  { id: 8, name: '离线节点', status: 500 },
  { id: 9, name: '异常节点', status: 503 },
  { id: 10, name: '超时节点', status: 504 },
  { id: 11, name: '未知状态', status: 502, protocolSupport: { udp: false, http: false, https: false }, hostnameExt: 'ext' },
];

// Announcements whose HTML and Markdown carry raw markup, scripts, event attributes and
// links to other sites.
export const hostileHelpInfo = {
  headalert: {
    status: true,
    title: '维护通知 <i>斜体</i>',
    type: 'warning',
    content: '<b>今晚维护</b> <a href="https://status.example.com/">状态页</a>' +
      '<img src="x" onerror="window.__hostile = \'alert\'"><script>window.__hostile = \'alert-script\'</script>',
  },
  qel_announce: '## 公告\n\n请看 [外部链接](https://www.example.com/news) 和 <a href="https://evil.example/" onclick="window.__hostile = \'click\'">这里</a>。\n\n' +
    '<script>window.__hostile = \'markdown-script\'</script>\n\n<img src="x" onerror="window.__hostile = \'markdown-img\'">\n\n' +
    '```\nfrpc -u token -p 1\n```\n',
};

// Starts WebKitWebDriver with the environment (the program inherits it) on the shared
// display and bus, and opens a session on the program. The journeys and the benchmarks
// start their programs this way.
export async function startSession({ binary: program = binary, args = [], user, env = {} }) {
  const display = await desktop();
  const port = await freePort();
  const childEnv = { ...process.env, ...display, ...user.dirs, PQ_AUTOMATION: '1', ...env };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: childEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = { stdout: '', stderr: '' };
  driver.stdout.on('data', (d) => (output.stdout += d));
  driver.stderr.on('data', (d) => (output.stderr += d));
  const base = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', async () => (await request(base, 'GET', '/status'))?.ready, 30000, 20);
  const session = await request(base, 'POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: program, args },
      },
    },
  });
  return new Launcher({ driver, base, sessionId: session.sessionId, output, user });
}

// Opens a session on the real launcher (or on `program`, a copy of it or a wrapper around
// it) for the test, stopped when the test ends.
export async function launch(t, { user, args = [], env = {}, program = binary } = {}) {
  if (!existsSync(program)) throw new Error(`no launcher binary at ${program}`);
  user ??= makeHome(t);
  const launcher = await startSession({ binary: program, args, user, env: { MESA_SHADER_CACHE_DISABLE: 'true', ...env } });
  onCleanup(t, () => launcher.stop());
  return launcher;
}
