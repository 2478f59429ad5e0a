// Desktop integration in the real launcher: second starts, the tray through a panel's
// D-Bus calls, pages of other origins, downloads, local pictures and the dark preference.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binary, desktop, launch, makeHome, placeFrpc, root, sleep, waitFor as until } from './harness.mjs';

const python = '/usr/bin/python3';
const snihost = path.join(root, 'tests/desktop/fixtures/fake_sni_host.py');

// Collects the named events in the page through its own listeners.
async function collectEvents(launcher, names) {
  await launcher.execute(`
    window.__desk = [];
    document.addEventListener('pq-bridge:events', (e) => {
      for (const m of JSON.parse(e.detail)) if (m.id >= 910000) window.__desk.push([m.event, m.payload]);
    });`);
  let handler = 910000;
  for (const name of names) {
    const answer = await launcher.invoke('plugin:event|listen', { event: name, handler: handler++ });
    assert.equal(answer.ok, true, JSON.stringify(answer));
  }
}

const events = (launcher) => launcher.execute('return window.__desk');
const hidden = (launcher) => launcher.execute('return document.visibilityState === "hidden"');

// Runs the program again as a user would, with the first one's environment.
async function startAgain(user, args) {
  const env = { ...process.env, ...(await desktop()), ...user.dirs };
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      resolve('still running');
    }, 15000);
    child.once('exit', (c) => {
      clearTimeout(timer);
      resolve(c);
    });
  });
  return { code, out };
}

async function started(t, options = {}) {
  const user = options.user ?? makeHome(t);
  placeFrpc(user);
  const launcher = await launch(t, { user, ...options });
  await launcher.ready();
  return launcher;
}

test('a second start hands its arguments over and the hidden window stays hidden', async (t) => {
  const launcher = await started(t);
  await collectEvents(launcher, ['second-instance', 'deep-link://new-url']);
  assert.equal((await launcher.invoke('plugin:window|hide')).ok, true);
  await until('the window to hide', () => hidden(launcher));

  const plain = await startAgain(launcher.user, []);
  assert.equal(plain.code, 0, plain.out);
  await launcher.waitForOutput(`新实例参数: ["${binary}"]`);
  await until('second-instance', async () => (await events(launcher)).length === 1);
  assert.deepEqual(await events(launcher), [['second-instance', [binary]]]);

  const other = await startAgain(launcher.user, ['https://example.com/']);
  assert.equal(other.code, 0, other.out);
  await until('second-instance', async () => (await events(launcher)).length === 2);
  assert.deepEqual((await events(launcher))[1], ['second-instance', [binary, 'https://example.com/']]);
  await sleep(300);
  assert.equal(await hidden(launcher), true, 'the native side must not raise the window');

  const link = 'pelimor://start?proxy=1&name=a&remote=b&type=tcp';
  const linked = await startAgain(launcher.user, [link, '--two']);
  assert.equal(linked.code, 0, linked.out);
  await until('second-instance', async () => (await events(launcher)).length === 3);
  assert.deepEqual((await events(launcher))[2], ['second-instance', [binary, link, '--two']]);

  const login = 'pelimor://login?code=e2e-code';
  const single = await startAgain(launcher.user, [login]);
  assert.equal(single.code, 0, single.out);
  await until('both events', async () => (await events(launcher)).length === 5);
  assert.deepEqual((await events(launcher)).slice(3), [
    ['deep-link://new-url', [login]],
    ['second-instance', [binary, login]],
  ]);
  const current = await launcher.invoke('plugin:deep-link|get_current');
  assert.deepEqual(current.value, [login]);
});

test('the start registers the pelimor scheme handler in the user folders', async (t) => {
  const launcher = await started(t);
  const apps = path.join(launcher.user.dirs.XDG_DATA_HOME, 'applications');
  const entry = readFileSync(path.join(apps, `${path.basename(binary)}-handler.desktop`), 'utf8');
  assert.equal(
    entry,
    `[Desktop Entry]\nType=Application\nName=Pelimor-Qel\nExec=${binary} %u\nTerminal=false\n` +
      'MimeType=x-scheme-handler/pelimor\nNoDisplay=true',
  );
  const defaults = readFileSync(path.join(launcher.user.dirs.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8');
  assert.match(defaults, new RegExp(`x-scheme-handler/pelimor=${path.basename(binary)}-handler.desktop`));
  assert.deepEqual((await launcher.invoke('plugin:deep-link|is_registered', { protocol: 'pelimor' })).value, true);
});

test('the tray menu, clicked through D-Bus as a panel does, shows the hidden window', async (t) => {
  const bus = await desktop();
  const panel = spawn(python, [snihost, '--stdin'], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.DBUS_SESSION_BUS_ADDRESS },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  t.after(() => panel.kill('SIGTERM'));
  let said = '';
  panel.stdout.on('data', (d) => (said += d));
  await until('the watcher', () => said.includes('WATCHER READY'));

  const launcher = await started(t);
  await until('the tray menu', () => said.includes('MENU '));
  const menu = JSON.parse(said.split('\n').find((l) => l.startsWith('MENU ')).slice(5));
  assert.deepEqual(menu, [
    ['显示主窗口', true],
    ['', false],
    ['结束所有隧道并退出', true],
    ['保持隧道运行并退出', true],
  ]);

  await launcher.invoke('plugin:window|hide');
  await until('the window to hide', () => hidden(launcher));
  panel.stdin.write('显示主窗口\n');
  await until('the click', () => said.includes('CLICKED 显示主窗口'));
  await until('the window to show', async () => !(await hidden(launcher)));
});

test('a page of another origin in the sign-in window reaches no command', async (t) => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>provider</title><p>sign in</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const origin = `http://127.0.0.1:${server.address().port}`;

  const launcher = await started(t);
  const made = await launcher.invoke('plugin:webview|create_webview_window', {
    label: 'oauth-login',
    url: `${origin}/`,
    title: 'sign in',
    width: 600,
    height: 500,
  });
  assert.equal(made.ok, true, JSON.stringify(made));

  const api = `${launcher.base}/session/${launcher.sessionId}`;
  const get = async (route) => (await (await fetch(api + route)).json()).value;
  const post = async (route, body) =>
    (
      await (
        await fetch(api + route, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(body),
        })
      ).json()
    ).value;
  const handle = await until('the sign-in window', async () => {
    for (const h of await get('/window/handles')) {
      await post('/window', { handle: h });
      if ((await launcher.execute('return location.origin')) === origin) return h;
    }
    return null;
  });
  assert.ok(handle);
  await until('its page', async () => (await launcher.execute(`return document.readyState === 'complete' && !document.querySelector('.app-prerendered')`)));

  const target = path.join(launcher.user.appDir, 'from-provider.txt');
  const calls = [
    ['get_env', { key: 'PATH' }, /^命令仅限应用页面调用: get_env$/],
    ['toggle_auto_start', { enable: true }, /^命令仅限应用页面调用/],
    ['exit_app', {}, /^命令仅限应用页面调用/],
    ['plugin:fs|write_file', { path: target, data: 'eA==' }, /not allowed on window oauth-login/],
    ['plugin:fs|mkdir', { path: path.join(launcher.user.appDir, 'd') }, /not allowed/],
    ['plugin:opener|open_url', { url: 'https://example.com' }, /not allowed/],
    ['plugin:notification|notify', { title: 't', body: 'b' }, /not allowed/],
    ['plugin:deep-link|get_current', {}, /not allowed/],
    ['plugin:path|resolve_directory', { directory: 'AppData' }, /not allowed/],
    ['plugin:autostart|enable', {}, /not allowed/],
    ['plugin:dialog|message', { message: 'm' }, /not allowed/],
    ['plugin:process|exit', { code: 0 }, /not allowed/],
  ];
  for (const [cmd, args, expected] of calls) {
    const answer = await launcher.invoke(cmd, args);
    assert.equal(answer.ok, false, `${cmd} ran for ${origin}`);
    assert.match(String(answer.error), expected, cmd);
  }
  assert.equal(existsSync(target), false);
  assert.equal(existsSync(path.join(launcher.user.dirs.XDG_CONFIG_HOME, 'autostart')), false);
});

test('a download started by the page lands in the download folder without overwriting', async (t) => {
  const launcher = await started(t);
  const folder = path.join(launcher.user.home, 'Downloads');
  const save = `
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['line one\\nline two'], {type: 'text/plain;charset=utf-8'}));
    a.download = 'pelimor-qel-logs-2026-12-16T04-05-06.txt';
    document.body.appendChild(a);
    a.click();
    a.remove();`;
  await launcher.execute(save);
  const first = path.join(folder, 'pelimor-qel-logs-2026-12-16T04-05-06.txt');
  await until('the first file', () => existsSync(first) && readFileSync(first, 'utf8') === 'line one\nline two');
  await launcher.execute(save);
  const second = path.join(folder, 'pelimor-qel-logs-2026-12-16T04-05-06 (1).txt');
  await until('the second file', () => existsSync(second));
  assert.equal(readFileSync(first, 'utf8'), 'line one\nline two');
  assert.deepEqual(readdirSync(folder).filter((n) => !n.endsWith('.wkdownload')).sort(), [
    'pelimor-qel-logs-2026-12-16T04-05-06 (1).txt',
    'pelimor-qel-logs-2026-12-16T04-05-06.txt',
  ]);
});

test('the asset scheme shows background pictures and nothing else', async (t) => {
  const user = makeHome(t);
  // A 1x1 PNG.
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );
  const backgrounds = path.join(user.appDir, 'backgrounds');
  mkdirSync(backgrounds, { recursive: true });
  writeFileSync(path.join(backgrounds, 'pic one.png'), png);
  writeFileSync(path.join(user.appDir, 'outside.png'), png);
  writeFileSync(path.join(user.home, 'home.png'), png);
  const launcher = await started(t, { user });

  const load = (file) =>
    launcher.executeAsync(
      `const [src, done] = arguments;
       const img = new Image();
       img.onload = () => done('loaded');
       img.onerror = () => done('refused');
       img.src = src;`,
      [file],
    );
  const asset = (p) => `asset://localhost/${encodeURIComponent(p)}`;
  assert.equal(await load(asset(path.join(backgrounds, 'pic one.png'))), 'loaded');
  assert.equal(await load(asset(path.join(user.appDir, 'outside.png'))), 'refused');
  assert.equal(await load(asset(path.join(user.home, 'home.png'))), 'refused');
  assert.equal(await load(asset(`${backgrounds}/../outside.png`)), 'refused');
  assert.equal(await load(`asset://localhost/${encodeURIComponent(backgrounds)}%2F..%2Foutside.png`), 'refused');
});

// A window that waited on the FIFO would answer nothing: the limit ends the test then.
test('a FIFO among the background pictures is refused at once and the window goes on', { timeout: 90_000 }, async (t) => {
  const user = makeHome(t);
  const backgrounds = path.join(user.appDir, 'backgrounds');
  mkdirSync(backgrounds, { recursive: true });
  const fifo = path.join(backgrounds, 'pipe.png');
  execFileSync('mkfifo', [fifo]);
  const launcher = await started(t, { user });

  const shown = await launcher.executeAsync(
    `const [src, done] = arguments;
     const img = new Image();
     img.onload = () => done('loaded');
     img.onerror = () => done('refused');
     img.src = src;`,
    [`asset://localhost/${encodeURIComponent(fifo)}`],
  );
  assert.equal(shown, 'refused');
  const written = await launcher.invoke('plugin:fs|write_file', { path: fifo, data: 'eA==' });
  assert.equal(written.ok, false);
  assert.match(String(written.error), /^写入文件失败: /);
  assert.equal(await launcher.execute('return document.readyState'), 'complete');
});

const prefersDark = (launcher) => launcher.execute('return matchMedia("(prefers-color-scheme: dark)").matches');

test('the page follows the desktop dark setting given at start', async (t) => {
  const dark = await started(t, { env: { GTK_THEME: 'Adwaita:dark' } });
  assert.equal(await prefersDark(dark), true);
});

test('the page follows the desktop theme when it changes while the launcher runs', async (t) => {
  // The desktop's settings daemon, as GNOME and others run it on X11.
  const conf = path.join(makeHome(t).home, 'xsettingsd.conf');
  writeFileSync(conf, 'Net/ThemeName "Adwaita"\n');
  const settings = spawn('xsettingsd', ['-c', conf], {
    env: { ...process.env, ...(await desktop()) },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  t.after(() => settings.kill('SIGTERM'));
  let said = '';
  settings.stderr.on('data', (d) => (said += d));
  await until('the settings daemon', () => said.includes('Took ownership'));

  const launcher = await started(t);
  assert.equal(await prefersDark(launcher), false);
  for (const [theme, dark] of [
    ['Adwaita-dark', true],
    ['Adwaita', false],
  ]) {
    writeFileSync(conf, `Net/ThemeName "${theme}"\n`);
    settings.kill('SIGHUP');
    await until(`prefers-color-scheme to be ${dark ? 'dark' : 'light'}`, async () => (await prefersDark(launcher)) === dark);
  }
});

test('a link given at the first start becomes the current link', async (t) => {
  const link = 'pelimor://start?proxy=9&name=n&remote=r&type=tcp';
  const launcher = await started(t, { args: [link] });
  assert.deepEqual((await launcher.invoke('plugin:deep-link|get_current')).value, [link]);
  assert.equal(launcher.output.stdout.includes('新实例参数'), false);
});

test('start at login writes, verifies and removes the autostart entry', async (t) => {
  const launcher = await started(t);
  const entry = path.join(launcher.user.dirs.XDG_CONFIG_HOME, 'autostart', 'Pelimor-Qel.desktop');
  assert.equal((await launcher.invoke('check_auto_start')).value, false);
  const on = await launcher.invoke('toggle_auto_start', { enable: true });
  assert.equal(on.ok, true, JSON.stringify(on));
  assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${binary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --autostart$`, 'm'));
  assert.equal((await launcher.invoke('check_auto_start')).value, true);

  // As the page receives it, text and all: WebDriver's own answer does not keep key order.
  const report = JSON.parse(await launcher.invokeText('debug_auto_start')).value;
  assert.deepEqual(Object.keys(report), ['checks', 'consistent', 'final_state', 'platform', 'timestamp']);
  assert.equal(report.consistent, true);
  assert.equal(report.final_state, true);
  assert.match(report.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  assert.deepEqual(report.checks.map((c) => Object.keys(c)), Array(5).fill(['attempt', 'enabled', 'success']));

  const off = await launcher.invoke('toggle_auto_start', { enable: false });
  assert.equal(off.ok, true, JSON.stringify(off));
  assert.equal(existsSync(entry), false);
  assert.equal((await launcher.invoke('check_auto_start')).value, false);
});
