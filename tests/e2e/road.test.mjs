// The launcher as a new user meets it, across the screens: the first start and the client
// download, the Kelo sign-in, a tunnel made, run, copied, logged and stopped, the sign-out, and the
// service going away in the middle and coming back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { desktop, launch, openedUrls, sleep, waitFor } from './harness.mjs';
import { openPage, signIn } from './pages-helpers.mjs';
import {
  busHelper, clickSoon, clients, clickWhenStill, pressButton, startWithOfferedUpdate, pressDialogButton,
  listeningPort, shownText, startAgain, startWithService, typeText, untilShown, untilStill,
} from './steps.mjs';

const signedInCard = async (app) => {
  await app.element('[data-test=account-card]', 30000);
  await waitFor('the account header', async () => /#10001 tester/.test(await app.text('[data-test=account-header]')));
};
const cardStatus = (app, id) =>
  app.execute(`const c = document.querySelector('[data-test=tunnel-card-${id}]'); return c && c.dataset.status`);
const menuDisabled = (app, key) =>
  app.execute(`return !!document.querySelector('[data-test=menu-' + arguments[0] + ']')?.closest('.n-menu-item-content--disabled')`, [key]);

// The desktop clipboard's text, as another program pasting it reads it.
async function clipboardText() {
  const env = { ...process.env, ...(await desktop()) };
  return execFileSync('/usr/bin/python3', ['-c', `import gi; gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')`], { env, encoding: 'utf8', timeout: 10000 });
}

test('first start: the sign-in form, the missing client prompted and downloaded with its version', async (t) => {
  const { app, user } = await startWithService(t, { client: false });
  await waitFor('the settings page', async () => /#\/settings$/.test(await app.url()));
  await app.element('[data-test=sign-in-form]');
  await untilShown(app, '未检测到 frpc，是否立即下载？');
  await untilShown(app, '未检测到 frpc，是否前往设置页面下载？');
  await app.screenshot('road-first-start');
  await pressDialogButton(app, '下载');
  await untilShown(app, '下载成功', 30000);
  assert.ok(existsSync(path.join(user.appDir, 'frpc_linux_amd64')));
  await clickWhenStill(app, '[data-test=frpc-version]');
  await untilShown(app, '当前版本: 0.51.0');
  // The prompt's way to the download, followed once the client is there, asks for nothing more.
  assert.equal((await app.invoke('check_and_download')).value, 'frpc 已存在');
});

test('Kelo sign-in: the account card, the home page with its figures, "新建隧道" enabled', async (t) => {
  const { app, service, user } = await startWithService(t);
  await waitFor('the settings page', async () => /#\/settings$/.test(await app.url()));
  assert.equal(await menuDisabled(app, 'newproxy'), true);
  await clickWhenStill(app, '[data-test=kelo-start]');
  await app.element('[data-test=kelo-waiting]');
  await waitFor('the authorization page in the browser', () => openedUrls(user).length === 1);
  await service.kelo('approve');
  await signedInCard(app);
  assert.equal(await menuDisabled(app, 'newproxy'), false);
  await openPage(app, 'home', 'Home');
  await waitFor('the figures', async () => (await app.text('[data-test="home-account-隧道数"]')) === '1 / 10');
  await waitFor('the announcement', () =>
    app.execute(`return document.querySelector('[data-test=home-announcement-body] h2')?.textContent === '欢迎使用'`));
  assert.match(await app.text('[data-test=home-alert]'), /测试公告/);
});

test('a tunnel made on a node, started, online, its output, address copied, log saved, stopped', async (t) => {
  const port = await listeningPort(t);
  const { app, user, service } = await startWithService(t);
  await signIn(app);
  await openPage(app, 'newproxy', 'CreateProxy');
  // The first region is open from the start.
  await app.element('[data-test=node-card-1]');
  await untilStill(app);
  await app.click('[data-test=node-card-1]');
  await app.element('[data-test=tunnel-form]');
  await typeText(app, '[data-test=form-name] input', 'road');
  // The form's dialog and then the picker scale in: a press during either can miss.
  await clickWhenStill(app, '[data-test=form-pick-port]');
  await typeText(app, '[data-test=port-search] input', String(port));
  await waitFor('our port', () => app.execute(`const c = [...document.querySelectorAll('[data-test=port-card]')];
    return c.length === 1 && c[0].textContent.includes(':' + arguments[0])`, [port]), 30000);
  await clickWhenStill(app, '[data-test=port-card]');
  await clickWhenStill(app, '[data-test=port-confirm]');
  await waitFor('the picker to go', () => app.execute(`return !document.querySelector('[data-test=port-picker]')`));
  await clickWhenStill(app, '[data-test=form-random-port]');
  await waitFor('the drawn port', () => app.execute(`return document.querySelector('[data-test=form-remote-port] input').value !== ''`));
  await app.click('[data-test=create-dialog] .n-dialog__action .n-button--primary-type');
  await waitFor('the list', async () => /#\/proxylist$/.test(await app.url()));
  await waitFor('the new tunnel in the list', async () => (await app.text('[data-test=tunnel-card-2]'))?.includes('road'));
  assert.equal((await service.requests({ path: '/frp/api/newProxy' })).length, 1);

  await clickWhenStill(app, '[data-test=tunnel-card-2] [data-test=tunnel-switch]');
  await waitFor('the tunnel to run', async () => (await cardStatus(app, 2)) === 'running', 30000);
  await untilShown(app, '启动成功');
  assert.equal(clients(user).length, 1);

  await app.click('[data-test=menu-frpc]');
  await waitFor('its output on the logs page', async () => (await app.text('[data-test=log-view]'))?.includes('[隧道 2]'));
  await clickWhenStill(app, '[data-test=save-logs]');
  const downloads = path.join(user.home, 'Downloads');
  const saved = await waitFor('the saved log', () => existsSync(downloads) &&
    readdirSync(downloads).find((n) => n.endsWith('.txt')));
  await waitFor('the log written', () => readFileSync(path.join(downloads, saved), 'utf8').includes('[隧道 2]'));

  await openPage(app, 'proxylist', 'ProxyList');
  await waitFor('the running row', async () => (await cardStatus(app, 2)) === 'running');
  // The connection address, from the details, reaches the desktop clipboard.
  await clickWhenStill(app, '[data-test=tunnel-card-2] [data-test=tunnel-menu]');
  await waitFor('the details entry', () => app.execute(`const o = [...document.querySelectorAll('.n-dropdown-option')]
    .find((e) => e.textContent.trim() === '详情'); if (o && o.getBoundingClientRect().height > 0 && !o.querySelector('.n-dropdown-option-body--disabled')) {
    o.querySelector('.n-dropdown-option-body').click(); return true; } return false;`));
  await app.element('[data-test=tunnel-info]');
  const address = (await app.text('[data-test=info-copy]')).trim();
  assert.match(address, /:\d+$/);
  await clickWhenStill(app, '[data-test=info-copy]');
  await untilShown(app, '复制成功');
  assert.equal(await waitFor('the clipboard', async () => (await clipboardText()) || null), address);
  await app.execute(`document.querySelector('.n-dialog__close').click()`);
  await waitFor('the dialog to go', () => app.execute(`return !document.querySelector('.n-modal-mask, .n-dialog')`));

  await clickWhenStill(app, '[data-test=tunnel-card-2] [data-test=tunnel-switch]');
  await waitFor('the tunnel to stop', async () => (await cardStatus(app, 2)) === 'stopped');
  await waitFor('the client to end', () => clients(user).length === 0);
});

test('sign-out: the pages that need a sign-in ask for it again, the sign-in is gone from storage', async (t) => {
  const { app, service } = await startWithService(t);
  await signIn(app);
  await openPage(app, 'settings', 'Settings');
  await signedInCard(app);
  await clickWhenStill(app, '[data-test=sign-out]');
  await pressDialogButton(app, '确定');
  await app.element('[data-test=sign-in-form]', 30000);
  await waitFor('the logout at the service', async () => (await service.requests({ path: '/frp/api/logout' })).length === 1);
  const kept = await app.execute(`return ['authorization', 'userToken'].map((k) => localStorage.getItem(k))`);
  assert.deepEqual(kept, [null, null]);
  assert.equal(await menuDisabled(app, 'newproxy'), true);
  await openPage(app, 'home', 'Home');
  await waitFor('the signed-out card', async () => !(await app.execute(`return !!document.querySelector('[data-test=account-card]')`)));
  assert.equal(await app.execute(`return document.querySelector('[data-test="home-account-隧道数"]')`), null);
  assert.ok(!(await shownText(app)).includes('tester@example.com'));
  await app.execute(`location.hash = '#/proxylist'`);
  await waitFor('the way to the sign-in', async () => /#\/settings$/.test(await app.url()) ||
    /登录/.test(await shownText(app)));
});

test('start at login with restore: after "彻底退出" a start with "--autostart" runs the tunnel again unasked', async (t) => {
  const { app, user, service } = await startWithService(t);
  await signIn(app);
  await openPage(app, 'settings', 'Settings');
  await clickWhenStill(app, '[data-test=switch-autostart]');
  await untilShown(app, '启用开机自启动成功');
  // Restore is on unless the user switched it off.
  const restoreOn = () => app.execute(`return document.querySelector('[data-test=switch-restore]').classList.contains('n-switch--active')`);
  if (!(await restoreOn())) await clickWhenStill(app, '[data-test=switch-restore]');
  await waitFor('restore on', restoreOn);
  assert.notEqual(await app.execute(`return localStorage.getItem('autoRestoreTunnels')`), 'false');
  const entry = path.join(user.dirs.XDG_CONFIG_HOME, 'autostart', 'Pelimor-Qel.desktop');
  assert.match(readFileSync(entry, 'utf8'), /--autostart/);
  await openPage(app, 'proxylist', 'ProxyList');
  await app.click('[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await waitFor('the tunnel to run', async () => (await cardStatus(app, 1)) === 'running', 30000);
  await app.click('[data-test=close]');
  await clickSoon(app, '彻底退出');
  await app.waitForExit(20000);
  await waitFor('the client to end', () => clients(user).length === 0);
  await app.stop();

  const again = await launch(t, { user, env: service.env, args: ['--autostart'] });
  await waitFor('tunnel 1 to run again', async () => (await again.invoke('check_frpc_status', { id: '1' })).value === true, 40000);
  assert.equal(clients(user).length, 1);
});

test('a quick-start link from a second start: confirmed, run, and the tray ends all tunnels and the program', async (t) => {
  const panel = await busHelper(t, 'fake_sni_host.py', ['--stdin'], 'WATCHER READY');
  const { app, user } = await startWithService(t);
  await signIn(app);
  await waitFor('the tray menu', () => panel.said().includes('MENU '));
  // The reloaded page subscribes to second starts after its title bar is up.
  await waitFor('the user information', async () => (await app.text('[data-test=watermark]'))?.includes('tester'), 20000);
  await sleep(1000);
  const link = 'pelimor://start_proxy?user=fake-user-token-0001&proxy=1&remote=127.0.0.1%3A20001&name=web';
  assert.equal(await startAgain(user, [link]), 0);
  await untilShown(app, '快速启动隧道');
  assert.equal(clients(user).length, 0);
  await pressButton(app, '启动');
  await untilShown(app, '启动成功', 15000);
  await waitFor('the client', () => clients(user).length === 1);
  panel.input.write('结束所有隧道并退出\n');
  await app.waitForExit(20000);
  await waitFor('the clients to end', () => clients(user).length === 0);
});

test('an update offered: installed into a copy of the program, the notice after it', async (t) => {
  const { copy, pkg, app } = await startWithOfferedUpdate(t);
  await untilShown(app, '发现新版本 v0.9.0');
  await pressButton(app, '立即更新');
  await untilShown(app, '更新已下载完成，重启应用后生效', 30000);
  assert.deepEqual(readFileSync(copy), pkg);
});

// Messages stay only for a while: every text that appeared since the page was last told to
// watch, whether or not it is still shown.
async function watchMessages(app) {
  await app.execute(`window.__said = [];
    const look = (n) => n.nodeType === 1 && n.querySelectorAll('.n-message__content, .n-notification-main')
      .forEach((m) => window.__said.push(m.textContent.trim()));
    window.__saidObserver?.disconnect();
    window.__saidObserver = new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(look)));
    window.__saidObserver.observe(document.body, {childList: true, subtree: true});`);
}
const said = (app) => app.execute('return window.__said || []');
async function untilSaid(app, pattern, ms = 20000) {
  try {
    return await waitFor(`a message like ${pattern}`, async () => (await said(app)).find((m) => pattern.test(m)), ms);
  } catch (e) {
    throw new Error(`${e.message}; said: ${JSON.stringify(await said(app))}`);
  }
}

const storedSignIn = (app) =>
  app.execute(`return [JSON.parse(localStorage.getItem('authorization') || 'null')?.value ?? null, localStorage.getItem('userToken')]`);

// The window answers at once, no button stays busy and the sign-in form has not come back.
async function restsSignedIn(app, what) {
  const started = Date.now();
  await app.execute('return 1');
  assert.ok(Date.now() - started < 2000, `${what}: the window is slow to answer`);
  await waitFor(`${what}: no button busy`, () =>
    app.execute(`return !document.querySelector('.n-button--loading, .n-switch--loading')`), 20000);
  assert.deepEqual(await storedSignIn(app), ['fake-authorization-0001', 'fake-authorization-0001'], `${what}: the sign-in is kept`);
  assert.equal(await app.execute(`return !!document.querySelector('[data-test=sign-in-form]')`), false, `${what}: the sign-in form`);
}

test('the service goes away: every page says so, nothing hangs, the sign-in stays, a reload recovers', async (t) => {
  const { app, service } = await startWithService(t);
  await signIn(app);
  await waitFor('the user information', async () => (await app.text('[data-test=watermark]'))?.includes('tester'));
  await openPage(app, 'proxylist', 'ProxyList');
  await waitFor('the tunnel list', () => app.element('[data-test=tunnel-card-1]'));

  await service.goAway();
  await watchMessages(app);

  await openPage(app, 'home', 'Home');
  await untilSaid(app, /^获取公告失败: \S/);
  assert.equal(await app.text('[data-test=home-announcement-body]').then((s) => s?.trim()), '加载中...');
  await app.element('[data-test=home-account]');
  await restsSignedIn(app, 'home');

  await watchMessages(app);
  await openPage(app, 'proxylist', 'ProxyList');
  // A request that got no answer at all (no connection) reads as the API client words it.
  const listFailure = await untilSaid(app, /^未知错误$/);
  await restsSignedIn(app, 'tunnel list');
  await clickWhenStill(app, '[data-test=tunnel-refresh]');
  await waitFor('a second failure', async () => (await said(app)).filter((m) => m === listFailure).length >= 2);
  await restsSignedIn(app, 'tunnel list after 刷新');

  await watchMessages(app);
  await openPage(app, 'newproxy', 'CreateProxy');
  assert.equal(await untilSaid(app, /\S/), listFailure);
  await app.element('[data-test=node-skeleton]');
  await restsSignedIn(app, 'create');

  await openPage(app, 'network', 'Network');
  await waitFor('every service row checked', () => app.execute(`const rows = [...document.querySelectorAll('[data-test^=network-service-]')];
    return rows.length > 0 && rows.every((r) => !r.querySelector('.n-skeleton') && !/检查中/.test(r.textContent))`), 60000);
  assert.match(await app.text('[data-test=network-service-main-api]') ?? await shownText(app), /无法访问/);
  await restsSignedIn(app, 'network');

  await openPage(app, 'settings', 'Settings');
  await app.element('[data-test=account-card]');
  await restsSignedIn(app, 'settings');
  await openPage(app, 'info', 'Info');
  await waitFor('the version', async () => /Beta v0\.8\.1/.test(await app.text('[data-test=about-version]')));
  await openPage(app, 'frpc', 'FrpcManager');
  await restsSignedIn(app, 'logs');

  // A reload while the service is still away keeps the sign-in too.
  await app.reload();
  await app.element('[data-test=side-menu]');
  await sleep(12000);
  await restsSignedIn(app, 'reloaded');
  await openPage(app, 'settings', 'Settings');
  await app.element('[data-test=account-card]');
  await openPage(app, 'home', 'Home');
  await sleep(1000);
  assert.equal(await app.execute(`return !!document.querySelector('[data-test=home-signed-out]')`), false,
    'the home page asks a user whose sign-in is kept to sign in');

  await service.comeBack();
  await app.reload();
  await waitFor('the user information again', async () => (await app.text('[data-test=watermark]'))?.includes('tester'), 30000);
  await openPage(app, 'home', 'Home');
  await waitFor('the announcement', () =>
    app.execute(`return document.querySelector('[data-test=home-announcement-body] h2')?.textContent === '欢迎使用'`));
  await openPage(app, 'proxylist', 'ProxyList');
  await app.element('[data-test=tunnel-card-1]');
  await openPage(app, 'newproxy', 'CreateProxy');
  await app.element('[data-test=node-card-1]');
  await openPage(app, 'network', 'Network');
  await waitFor('the service rows connected', () => app.execute(`const rows = [...document.querySelectorAll('[data-test^=network-service-]')];
    return rows.length > 0 && rows.some((r) => /已连接/.test(r.textContent))`), 60000);
  assert.deepEqual(await storedSignIn(app), ['fake-authorization-0001', 'fake-authorization-0001']);
});

test('the service takes requests and never answers: the lists stop loading with "请求超时", the sign-in stays', async (t) => {
  const { app, service } = await startWithService(t);
  await signIn(app);
  await waitFor('the user information', async () => (await app.text('[data-test=watermark]'))?.includes('tester'));
  for (const action of ['getUserProxies', 'getNodeList']) await service.setAction(action, { mode: 'stall' });
  await watchMessages(app);
  await openPage(app, 'proxylist', 'ProxyList');
  await untilSaid(app, /^请求超时$/, 30000);
  await restsSignedIn(app, 'tunnel list');
  await watchMessages(app);
  await openPage(app, 'newproxy', 'CreateProxy');
  await untilSaid(app, /^请求超时$/, 30000);
  await app.element('[data-test=node-skeleton]');
  await restsSignedIn(app, 'create');
});
