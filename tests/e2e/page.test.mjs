// The page in the real window: its frame in both colour themes, live tunnel output on the
// logs page, the saved log file, and what the page keeps across a restart of the program.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fakeService, launch, makeHome, placeFrpc, userProcesses, waitFor } from './harness.mjs';

async function call(app, cmd, args = {}) {
  const { id, ...answer } = await app.invoke(cmd, args);
  return answer;
}

const theme = (app) => app.execute(`const c = document.documentElement.classList;
  return {dark: c.contains('actual-dark'), light: c.contains('actual-light'),
          menuText: getComputedStyle(document.querySelector('[data-test=menu-home]')).color}`);

// Relative brightness of a CSS rgb()/rgba() colour, 0 to 255.
function brightness(color) {
  const [r, g, b] = color.match(/[\d.]+/g).map(Number);
  return (r * 299 + g * 587 + b * 114) / 1000;
}

async function framed(app) {
  await app.ready();
  for (const part of ['app-frame', 'title-bar', 'theme-toggle', 'side-menu', 'menu-home', 'menu-frpc', 'content', 'watermark']) {
    await app.element(`[data-test=${part}]`);
  }
  // The loading cover is gone once the page has loaded.
  await waitFor('the loading cover to go', () =>
    app.execute(`const e = document.getElementById('app-loading'); return !e || getComputedStyle(e).display === 'none'`));
}

const watermark = (app) => app.text('[data-test=watermark]');
const logView = (app) => app.text('[data-test=log-view]');

test('frame in both themes, live tunnel lines on the logs page, a saved log, and storage kept across a restart', async (t) => {
  const user = makeHome(t);
  // The desktop's download folder, as xdg-user-dirs writes it.
  writeFileSync(path.join(user.dirs.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/下载"\n');
  const downloads = path.join(user.home, '下载');
  // The settings page, where the start lands, then finds a client and asks for no download.
  placeFrpc(user);
  const service = await fakeService(t, user);

  const first = await launch(t, { user, env: service.env });
  await framed(first);
  // Without a sign-in the start ends on the settings page; the home item is then not selected
  // and its text takes the theme's colour once the menu's transition is over.
  await waitFor('the settings page', async () => /#\/settings$/.test(await first.url()));
  const light = await waitFor('the light menu text', async () => {
    const now = await theme(first);
    return brightness(now.menuText) < 128 && now;
  });
  assert.equal(light.dark, false);
  assert.equal(light.light, true);
  await first.screenshot('page-light');
  await first.click('[data-test=theme-toggle]');
  // Colours change with a short transition: wait for the light menu text of the dark theme.
  const dark = await waitFor('the dark theme', async () => {
    const now = await theme(first);
    return now.dark && brightness(now.menuText) > 128 && now;
  });
  assert.equal(dark.light, false);
  await first.screenshot('page-dark');

  // A sign-in stored as the page's sign-in flows store it: wrapped with a 7-day expiry.
  const stored = JSON.stringify({ value: 'fake-authorization-0001', expires: Date.now() + 7 * 86400000 });
  await first.execute(`localStorage.setItem('authorization', arguments[0]);
    localStorage.setItem('userToken', 'fake-authorization-0001'); location.reload();`, [stored]);
  await framed(first);
  await waitFor('the signed-in user in the watermark', async () => (await watermark(first)).includes('tester'));

  // Live output of a tunnel client on the logs page, reached through the side menu.
  await first.click('[data-test=menu-frpc]');
  await first.element('[data-test=page-FrpcManager]');
  assert.match(await first.url(), /#\/frpc$/);
  assert.deepEqual(await call(first, 'download_frpc'), { ok: true, value: '下载完成' });
  // As the tunnel list announces a start: the log service subscribes to the tunnel's output.
  await call(first, 'emit_event', { event: 'tunnel-event', payload: { type: 'start', tunnelId: '12', tunnelName: 'web <b>1</b>' } });
  await waitFor('the listener line', async () => (await logView(first)).includes('隧道 12 日志监听器已设置'));
  assert.ok((await logView(first)).includes('开始启动隧道 #12 web <b>1</b>'), 'outside text shows as text');
  assert.deepEqual(await call(first, 'start_frpc_instance', { id: '12', token: 'fake-user-token-0001', tunnelId: '12' }),
    { ok: true, value: '启动成功' });
  const line = '[隧道 12] [I] [proxy_manager.go:144] [12] start proxy success';
  await waitFor('the client lines on the logs page', async () => {
    const text = await logView(first);
    return text.includes(line) && text.includes('[12] heartbeat 1');
  }, 30000);
  assert.equal(await first.execute(`return document.querySelector('[data-test=log-view] b')`), null);
  await first.screenshot('page-logs');
  // The content area is the only scroller; at the window's first size the logs page fits in it.
  const layout = await first.execute(`const area = document.querySelector('[data-test=content] > .n-layout-scroll-container');
    const scrolls = (e) => /auto|scroll/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight;
    return {height: innerHeight, overflow: area.scrollHeight - area.clientHeight,
            bottom: document.querySelector('[data-test=page-FrpcManager] .n-card').getBoundingClientRect().bottom,
            scrollers: [...area.querySelectorAll('*')].filter(scrolls).map((e) => e.dataset.test || e.className)}`);
  assert.equal(layout.height, 650);
  assert.ok(layout.overflow <= 0 && layout.bottom <= layout.height, JSON.stringify(layout));
  assert.ok(layout.scrollers.every((s) => s === 'log-view'), JSON.stringify(layout));

  // The message shows for a few seconds only: watch for it from before the click.
  await first.execute(`window.__savedShown = false;
    new MutationObserver((_, o) => { if (document.body.textContent.includes('日志已成功保存到默认下载位置')) {
      window.__savedShown = true; o.disconnect(); } }).observe(document.body, {childList: true, subtree: true, characterData: true});`);
  await first.click('[data-test=save-logs]');
  await waitFor('the saved message', () => first.execute('return window.__savedShown'));
  const saved = await waitFor('the saved log file', () => {
    if (!existsSync(downloads)) return null;
    const name = readdirSync(downloads).find((n) => /^pelimor-qel-logs-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.txt$/.test(n));
    if (!name) return null;
    const text = readFileSync(path.join(downloads, name), 'utf8');
    return text.includes(line) && { name, text };
  });
  const header = saved.text.split('\n').slice(0, 9);
  assert.equal(header[0], 'Pelimor Qel 日志文件');
  assert.match(header[1], /^QEL版本: Beta v0\.8\.1 构建号：\S+/);
  assert.match(header[2], /^生成时间: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(header[3], '平台: linux-x86_64');
  assert.match(header[4], /^用户代理: .+/);
  assert.equal(header[5], '日志范围: 全部隧道');
  assert.match(header[6], /^日志条目数: [1-9]\d*$/);
  assert.deepEqual(header.slice(7), ['='.repeat(80), '']);
  assert.ok(!saved.text.includes('<span'), 'the file holds text, not markup');
  assert.ok(saved.text.includes('开始启动隧道 #12 web <b>1</b>'));

  // One tunnel's lines alone, chosen in the selector, saved under a name that carries its id.
  await first.click('[data-test=log-selector]');
  await waitFor('the tunnel option', () => first.execute(`const o = [...document.querySelectorAll('.n-base-select-option')]
    .find((e) => e.textContent.trim() === '隧道 12'); if (o) o.click(); return !!o;`));
  await waitFor('only the tunnel lines', async () => {
    const shown = (await logView(first)).split('\n').filter((l) => l.trim());
    // System lines that name the tunnel may be filed under it too (with a locale whose times
    // carry a day-period word); lines about anything else are not.
    return shown.some((l) => l.includes('[隧道 12] ')) && shown.every((l) => /隧道 #?12\b/.test(l));
  });
  await first.click('[data-test=save-logs]');
  const tunnelFile = await waitFor('the tunnel log file', () => {
    const name = readdirSync(downloads).find((n) => /^pelimor-qel-logs-tunnel-#12-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.txt$/.test(n));
    const text = name && readFileSync(path.join(downloads, name), 'utf8');
    return text && text.includes(line) && text;
  });
  assert.equal(tunnelFile.split('\n')[5], '日志范围: 隧道 #12');
  assert.ok(!tunnelFile.includes('日志系统已启动') && !tunnelFile.includes('下载和安装完成'), tunnelFile);

  assert.deepEqual(await call(first, 'stop_frpc_instance', { id: '12' }), { ok: true, value: null });
  await waitFor('the client to end', () => !userProcesses(user).some((p) => p.cmdline.at(-1) === '12'));
  const kept = await first.execute(`return {authorization: localStorage.getItem('authorization'),
    logs: localStorage.getItem('frpcLogs')}`);
  assert.equal(kept.authorization, stored);
  // The mirrored copy keeps the lines as the log view shows them, colour spans included.
  assert.ok(kept.logs.includes('隧道 12</span>] [I] [proxy_manager.go:144] [12] start proxy success'), kept.logs);

  // A clean end of the program, then a start with the desktop set to a dark theme.
  await first.fire('exit_app');
  await first.waitForExit();
  await first.stop();

  const second = await launch(t, { user, env: { ...service.env, GTK_THEME: 'Adwaita:dark' } });
  await framed(second);
  const desktopDark = await theme(second);
  assert.equal(desktopDark.dark, true, 'the page starts from the desktop preference');
  await waitFor('the dark menu text', async () => brightness((await theme(second)).menuText) > 128);
  await second.screenshot('page-dark-desktop');
  assert.equal(await second.execute(`return localStorage.getItem('authorization')`), stored);
  await waitFor('the signed-in user after the restart', async () => (await watermark(second)).includes('tester'));
  const logs = await second.execute(`return localStorage.getItem('frpcLogs')`);
  for (const earlier of kept.logs.split('\n')) assert.ok(logs.includes(earlier), earlier);
  await second.execute(`location.hash = '#/frpc'`);
  await second.element('[data-test=page-FrpcManager]');
  await waitFor('the earlier lines on the logs page', async () => (await logView(second)).includes(line));
});
