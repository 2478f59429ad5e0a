// The title bar and the page's lifecycle in the real window: the bar in both themes, the
// close dialog with the tray and the complete quit, the update notice, the missing-client
// prompt and `pelimor://` links (sign-in codes and quick starts).
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binary, closeByWindowManager, fakeService, freePort, launch, makeHome, placeFrpc, root, sleep, waitFor,
} from './harness.mjs';
import { busHelper, chooseTab, clickSoon, clients, pressDialogButton, minisignKey, offerUpdate, pressButton, startWithOfferedUpdate, programCopy, shownText, startAgain, untilShown, untilStill } from './steps.mjs';



// The fake tunnel client in place and known to the settings, as after the settings page's
// first visit.
async function clientReady(app) {
  const answer = await app.invoke('get_frpc_cli_version');
  assert.equal(answer.ok, true, JSON.stringify(answer));
}

async function started(t, { user = makeHome(t), client = true, ...options } = {}) {
  if (client) placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, ...options, env: { ...service.env, ...options.env } });
  await app.ready();
  if (client) await clientReady(app);
  await app.element('[data-test=title-bar]');
  // The bar's start-up steps (close handler, link subscriptions) follow its mount.
  await sleep(1000);
  return { app, user, service };
}

// Signs in as the sign-in flows do, then starts the page again so that it reads it.
async function signIn(app) {
  await app.execute(`localStorage.setItem('authorization', JSON.stringify({value: 'fake-authorization-0001',
    expires: Date.now() + 7 * 86400000})); localStorage.setItem('userToken', 'fake-authorization-0001');
    window.__before = true; location.hash = '#/home'; location.reload();`);
  await waitFor('the page to start again', () => app.execute('return !window.__before && document.readyState === "complete" && !document.querySelector(".app-prerendered")'));
  await waitFor('the user information', async () => (await app.text('[data-test=watermark]'))?.includes('tester'));
}





async function pressKey(app, key) {
  const res = await fetch(`${app.base}${app.route('/actions')}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] }),
  });
  assert.equal(res.ok, true, await res.text());
}

const openDialogs = (app) =>
  app.execute(`return [...document.querySelectorAll('.n-dialog')].filter((d) => d.offsetParent).length`);
const hidden = (app) => app.execute('return document.visibilityState === "hidden"');

// The shown in-window notification opens below the title bar, clear of its buttons.
async function belowTheBar(app) {
  const [top, barBottom] = await app.execute(`const n = [...document.querySelectorAll('.n-notification')]
      .find((e) => e.offsetParent).getBoundingClientRect();
    return [n.top, document.querySelector('[data-test=title-bar]').getBoundingClientRect().bottom];`);
  assert.ok(top >= barBottom, `notification at ${top}, bar to ${barBottom}`);
}


// The bridge calls of the page, recorded from now on.
async function recordCalls(app) {
  await app.execute(`window.__calls = [];
    document.addEventListener('pq-bridge:call', (e) => {
      for (const c of [].concat(JSON.parse(e.detail))) window.__calls.push([c.cmd, c.args]);
    });`);
}
const calls = (app, cmd) => app.execute('return window.__calls.filter((c) => c[0] === arguments[0]).map((c) => c[1])', [cmd]);

test('the title bar in both themes, and without its texts in a narrow window', async (t) => {
  const { app } = await started(t);
  const scheme = () => app.execute(`return document.documentElement.classList.contains('actual-dark') ? 'dark' : 'light'`);
  assert.equal(await scheme(), 'light');
  assert.equal(await app.text('.title-qel'), 'Qel');
  const mark = await app.execute(`const m = document.querySelector('[data-test=word-mark]'); const s = getComputedStyle(m);
    return {w: m.getBoundingClientRect().width, colour: s.backgroundColor, text: getComputedStyle(m.parentElement).color}`);
  assert.equal(mark.w, 100);
  assert.equal(mark.colour, mark.text, 'the word mark is drawn in the text colour');
  await app.screenshot('titlebar-light');
  // Clicked by the page, so that no pointer rests on the bar for the picture.
  await app.execute(`document.querySelector('[data-test=theme-toggle]').click()`);
  await waitFor('the dark theme', async () => (await scheme()) === 'dark');
  // The theme's text colour reaches the mark through a short transition.
  await waitFor('the mark in the dark text colour', async () => {
    const now = await app.execute(`const m = document.querySelector('[data-test=word-mark]');
      return [getComputedStyle(m).backgroundColor, getComputedStyle(m.parentElement).color]`);
    return now[0] !== mark.colour && now[0] === now[1];
  });
  await app.screenshot('titlebar-dark');

  await app.setWindowRect({ width: 800, height: 560 });
  await waitFor('the smaller window', async () => (await app.execute('return innerWidth')) <= 800);
  await app.screenshot('titlebar-small-dark');
  await app.execute(`document.querySelector('[data-test=theme-toggle]').click()`);
  await waitFor('the light theme', async () => (await scheme()) === 'light');
  await app.screenshot('titlebar-small-light');

  await app.setWindowRect({ width: 280, height: 500 });
  await waitFor('the narrow window', async () => (await app.execute('return innerWidth')) <= 280);
  assert.equal(await app.execute(`return getComputedStyle(document.querySelector('.title-brand')).display`), 'none');
  const buttons = await app.execute(`return [...document.querySelectorAll('.title-actions button')].map((b) => {
    const r = b.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.right)]; })`);
  assert.equal(buttons.length, 5);
  assert.ok(buttons.every(([l, r]) => l >= 0 && r <= 280), JSON.stringify(buttons));
  assert.ok(buttons.at(-1)[1] >= 280 - 16, 'the buttons stay on the right');
  await app.screenshot('titlebar-narrow');
});


test('the close dialog: one at a time, Esc keeps the window, the tray brings it back', async (t) => {
  // A panel that shows the tray's menu and clicks its items.
  const panel = await busHelper(t, 'fake_sni_host.py', ['--stdin'], 'WATCHER READY');
  const { app } = await started(t);
  await waitFor('the tray menu', () => panel.said().includes('MENU '));
  // The desktop's close, the bar's close and a page's close request: one dialog.
  await closeByWindowManager(app.programPids()[0]);
  await untilShown(app, '确认退出程序？');
  // The dialog's mask covers the bar now: the page presses the button itself.
  await app.execute(`document.querySelector('[data-test=close]').click()`);
  await app.invoke('plugin:window|close');
  await untilShown(app, '确认退出程序？');
  await sleep(300);
  assert.equal(await openDialogs(app), 1);
  assert.match(await shownText(app), /二次确认/);
  await app.screenshot('titlebar-close-dialog');

  await pressKey(app, '\uE00C');
  await waitFor('the dialog to go', async () => (await openDialogs(app)) === 0);
  assert.equal(await hidden(app), false);
  assert.equal(app.programPids().length, 1);

  await closeByWindowManager(app.programPids()[0]);
  await clickSoon(app, '最小化到托盘');
  await waitFor('the window to hide', () => hidden(app));
  panel.input.write('显示主窗口\n');
  await waitFor('the window to show', async () => !(await hidden(app)));
  await waitFor('no dialog', async () => (await openDialogs(app)) === 0);
});

test('"彻底退出" ends the running tunnel clients and the program with status 0', async (t) => {
  const user = makeHome(t);
  // The launcher inside a shell that writes down how it ended.
  const status = path.join(user.home, 'status');
  const wrapper = path.join(user.home, 'pelimor_qel-wrapper');
  writeFileSync(wrapper, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${status}"\n`, { mode: 0o755 });
  const { app } = await started(t, { user, program: wrapper });
  await signIn(app);
  for (const id of ['1', '2']) {
    const answer = await app.invoke('start_frpc_instance', { id, token: 'fake-user-token-0001', tunnelId: id });
    assert.equal(answer.ok, true, JSON.stringify(answer));
  }
  await waitFor('two clients', () => clients(user).length === 2);
  await app.execute(`localStorage.setItem('appStartedByAutostart', 'true')`);
  await app.click('[data-test=close]');
  await clickSoon(app, '彻底退出');
  await waitFor('the exit status', () => existsSync(status), 20000);
  assert.equal(readFileSync(status, 'utf8').trim(), '0');
  await waitFor('the clients to end', () => clients(user).length === 0);
});




test('an update offered by the feed: the notice, "立即更新", progress, installed', async (t) => {
  const { copy, pkg, app } = await startWithOfferedUpdate(t);
  await recordCalls(app);
  await untilShown(app, '发现新版本 v0.9.0');
  assert.match(await shownText(app), /修复了若干问题/);
  await sleep(500);  // the notice slides in
  await app.screenshot('titlebar-update-notice');
  await belowTheBar(app);
  await app.execute(`window.__progress = [];
    new MutationObserver(() => { const m = [...document.querySelectorAll('.n-message')].map((e) => e.textContent)
      .find((t) => t.includes('正在下载更新')); if (m && !window.__progress.includes(m)) window.__progress.push(m); })
      .observe(document.body, {subtree: true, childList: true, characterData: true});`);
  await pressButton(app, '立即更新');
  await untilShown(app, '更新已下载完成，重启应用后生效', 30000);
  const progress = await app.execute('return window.__progress');
  assert.ok(progress.some((m) => /正在下载更新\.\.\. \d+%/.test(m)), JSON.stringify(progress));
  await waitFor('the progress message to go', async () => !(await shownText(app)).includes('正在下载更新'));
  assert.deepEqual(readFileSync(copy), pkg);
  assert.equal((await calls(app, 'download_and_install_update')).length, 1);
});

test('an update whose signature the program refuses: "更新失败" with the reason, nothing installed', async (t) => {
  const user = makeHome(t);
  const copy = programCopy(user, null);
  const before = readFileSync(copy);
  placeFrpc(user);
  const service = await fakeService(t, user);
  await offerUpdate(service, user, minisignKey(user, 'stranger'));
  const app = await launch(t, { user, env: service.env, program: copy });
  await app.ready();
  await untilShown(app, '发现新版本 v0.9.0');
  await pressButton(app, '立即更新');
  await untilShown(app, '更新失败', 30000);
  assert.match(await shownText(app), /更新下载失败: .*signature/i);
  await waitFor('the progress message to go', async () => !(await shownText(app)).includes('正在下载更新'));
  assert.deepEqual(readFileSync(copy), before);
});

test('an update whose package lacks its signature: "更新失败" with the reason, in both themes', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  await service.setFeed({
    version: '0.9.0',
    notes: '修复了若干问题',
    platforms: { 'linux-x86_64': { url: service.url('operator_large_files', '/files/pelimor_qel-0.9.0') } },
  });
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  await untilShown(app, '发现新版本 v0.9.0');
  await pressButton(app, '立即更新');
  await untilShown(app, '更新失败', 30000);
  assert.match(await shownText(app), /lacks its url or signature/);
  await waitFor('the progress message to go', async () => !(await shownText(app)).includes('正在下载更新'));
  await sleep(1000);
  await untilStill(app);
  await app.screenshot('titlebar-update-failed');
  await app.execute(`document.querySelector('[data-test=theme-toggle]').click()`);
  await sleep(500);
  await untilStill(app);
  await app.screenshot('titlebar-update-failed-other-theme');
});

test('no tunnel client: the prompt leads to the settings page', async (t) => {
  const { app } = await started(t, { client: false });
  await app.setWindowRect({ width: 800, height: 560 });
  await waitFor('the smaller window', async () => (await app.execute('return innerWidth')) <= 800);
  await app.execute(`document.querySelector('[data-test=theme-toggle]').click()`);
  await waitFor('the dark theme', () => app.execute(`return document.documentElement.classList.contains('actual-dark')`));
  assert.equal((await app.invoke('check_and_download')).value, '需要下载 frpc');
  await untilShown(app, '未检测到 frpc，是否前往设置页面下载？');
  assert.match(await shownText(app), /您必须下载 frpc 才能继续使用本程序。/);
  await pressButton(app, '前往下载');
  await waitFor('the settings page', async () => (await app.url()).endsWith('#/settings'));

  // Dismissed, the prompt comes again with the next hint.
  await app.execute(`location.hash = '#/home'`);
  assert.equal((await app.invoke('check_and_download')).value, '需要下载 frpc');
  await untilShown(app, '未检测到 frpc，是否前往设置页面下载？');
  // The prompt slides in while the home page takes its first frames.
  await untilStill(app);
  await sleep(1500);
  await app.screenshot('titlebar-download-prompt-dark');
  await belowTheBar(app);
});

test('a sign-in link from a second start: to the front once, asked, taken, and not again', async (t) => {
  const { app } = await started(t);
  await recordCalls(app);
  assert.equal((await app.invoke('plugin:window|hide')).ok, true);
  await waitFor('the window to hide', () => hidden(app));
  const link = 'pelimor://login?code=e2e%2Bcode';
  assert.equal(await startAgain(app.user, [link]), 0);
  await waitFor('the window to show', async () => !(await hidden(app)));
  await untilShown(app, '确认登录');
  await pressButton(app, '登录');
  await untilShown(app, '获取到登录码');
  await waitFor('the sign-in page', async () => (await app.url()).includes('#/oauth_callback'));
  assert.deepEqual(await app.execute(`return JSON.parse(localStorage.getItem('processedUrls'))`), [link, link]);
  assert.equal((await calls(app, 'plugin:window|show')).length, 1);

  await app.execute(`location.hash = '#/home'`);
  assert.equal(await startAgain(app.user, [link]), 0);
  await sleep(1500);
  assert.equal((await calls(app, 'plugin:window|show')).length, 1);
  assert.equal(await openDialogs(app), 0);
  assert.match(await app.url(), /#\/home$/);
});

// The settings page starts the browser sign-in and its Login page redeems codes; until they
// are built these journeys are to-dos.
const signInPages = ['Settings.vue', 'Login.vue'].every((f) => existsSync(path.join(root, 'web/src/pages', f)));
const signInTodo = !signInPages && 'the settings page and its Login page';

test('a confirmed sign-in link is redeemed on the Login page', { todo: signInTodo }, async (t) => {
  const { app, service } = await started(t);
  const code = await service.loginCode();
  assert.equal(await startAgain(app.user, [`pelimor://login?code=${encodeURIComponent(code)}`]), 0);
  await untilShown(app, '确认登录');
  await pressButton(app, '登录');
  await waitFor('the stored sign-in', () => app.execute(`return localStorage.getItem('authorization')`), 20000);
  await waitFor('the user information', async () => (await app.text('[data-test=watermark]'))?.includes('tester'), 20000);
  assert.equal((await service.requests({ path: '/oauth2/callback' })).length, 1);
});

test('a sign-in link during a browser sign-in started on the settings page is taken without asking', { todo: signInTodo }, async (t) => {
  const { app, service } = await started(t);
  // The sign-in address does not come, so the attempt stays open while the link arrives.
  await service.setAction('oauthLogin', { mode: 'stall' });
  await app.execute(`location.hash = '#/settings'`);
  await chooseTab(app, '通过 SolvaneID 登录');
  await pressButton(app, 'OAuth 登录');
  const code = await service.loginCode();
  assert.equal(await startAgain(app.user, [`pelimor://login?code=${encodeURIComponent(code)}`]), 0);
  await waitFor('the stored sign-in', () => app.execute(`return localStorage.getItem('authorization')`), 20000);
  assert.ok(!(await shownText(app)).includes('确认登录'));
});

// The name carries markup: it is shown as text and escaped for the notification server.
const startLink = 'pelimor://start_proxy?user=fake-user-token-0001&proxy=1&remote=127.0.0.1%3A20001&name=%3Cb%3Eweb%3C%2Fb%3E';

// A desktop notification server; answers the Notify calls it received.
async function notificationServer(t) {
  const server = await busHelper(t, 'fake_notifications.py', [], 'READY');
  return () => server.said().split('\n').filter((l) => l.startsWith('NOTIFY ')).map((l) => JSON.parse(l.slice(7)));
}

test('a quick-start link: asked first; confirmed, the tunnel starts and the notice names its address', async (t) => {
  const notifications = await notificationServer(t);
  const { app, user } = await started(t);
  assert.equal(await startAgain(user, [startLink]), 0);
  await untilShown(app, '快速启动隧道');
  const asked = await app.text('[data-test=quick-start-confirm]');
  assert.match(asked, /#1 <b>web<\/b>/);
  assert.match(asked, /127\.0\.0\.1:20001/);
  assert.equal(clients(user).length, 0);
  // The window was just brought to the front: give its first frames time to be painted.
  await sleep(2000);
  await app.screenshot('titlebar-quick-start-confirm');
  await pressButton(app, '启动');
  await untilShown(app, '隧道 #1 <b>web</b> 启动成功', 10000);
  assert.match(await shownText(app), /隧道启动成功！连接地址: 127\.0\.0\.1:20001/);
  await untilShown(app, '通过快速启动隧道成功');
  assert.equal(clients(user).length, 1);
  assert.deepEqual((await app.invoke('check_frpc_status', { id: '1' })).value, true);
  const [notice] = await waitFor('the desktop notification', () => notifications().length && notifications());
  // The summary is plain text to the server; the body is read as markup.
  assert.equal(notice.summary, '隧道 #1 <b>web</b> 启动成功');
  assert.equal(notice.body, '请使用链接地址：127.0.0.1:20001');

  // A reload asks the shell for the run's links again: the tunnel is not started twice.
  await app.execute(`window.__before = true; location.reload()`);
  await waitFor('the page to start again', () => app.execute('return !window.__before && document.readyState === "complete" && !document.querySelector(".app-prerendered")'));
  await sleep(1500);
  assert.equal(await openDialogs(app), 0);
});

test('a quick-start link declined starts nothing', async (t) => {
  const { app, user } = await started(t);
  assert.equal(await startAgain(user, [startLink]), 0);
  await untilShown(app, '快速启动隧道');
  // The settings page behind it has a "取消" of its own.
  await pressDialogButton(app, '取消');
  await waitFor('the dialog to go', async () => (await openDialogs(app)) === 0);
  await sleep(1500);
  assert.equal(clients(user).length, 0);
  assert.equal((await app.invoke('check_frpc_status', { id: '1' })).value, false);

  // The same link from a later second start asks again.
  assert.equal(await startAgain(user, [startLink]), 0);
  await untilShown(app, '快速启动隧道');
  await pressDialogButton(app, '取消');
  await waitFor('the dialog to go', async () => (await openDialogs(app)) === 0);
});

test('a burst of quick-start links from second starts: one confirmation at a time, the rest dropped', async (t) => {
  const { app, user } = await started(t);
  const linkOf = (n) => `pelimor://start_proxy?user=fake-user-token-0001&proxy=${n}&remote=127.0.0.1%3A${20000 + n}&name=t${n}`;
  for (let n = 1; n <= 40; n += 8) {
    const batch = Array.from({ length: 8 }, (_, i) => startAgain(user, [linkOf(n + i)]));
    assert.deepEqual(await Promise.all(batch), Array(8).fill(0));
  }
  await untilShown(app, '快速启动隧道');
  await sleep(1500);
  assert.equal(await openDialogs(app), 1);
  await app.screenshot('titlebar-link-burst');
  const confirmations = () => app.execute(`return [...document.querySelectorAll('[data-test=quick-start-confirm]')]
    .filter((e) => e.offsetParent).map((e) => /#(\\d+) /.exec(e.textContent)[1])`);
  // The one asked and the five waiting, each asked alone, then nothing more.
  const asked = [];
  for (;;) {
    const shown = await confirmations();
    if (shown.length === 0) {
      await sleep(1500);
      if ((await confirmations()).length === 0) break;
      continue;
    }
    assert.equal(shown.length, 1, JSON.stringify(shown));
    asked.push(shown[0]);
    await pressDialogButton(app, '取消');
    await waitFor('the answered one to go', async () => !(await confirmations()).includes(asked.at(-1)));
  }
  assert.equal(asked.length, 6, JSON.stringify(asked));
  assert.equal(new Set(asked).size, 6);
  assert.equal(clients(user).length, 0);
});

test('a start while the service does not answer keeps the sign-in; the user appears once it answers', async (t) => {
  const { app, service } = await started(t);
  await signIn(app);
  await service.control('mode', { action: 'getUserInfo', mode: 'stall' });
  await app.execute(`window.__before = true; location.hash = '#/info'; location.reload();`);
  await waitFor('the page to start again', () => app.execute('return !window.__before && document.readyState === "complete" && !document.querySelector(".app-prerendered")'));
  // Longer than one query's time limit.
  await sleep(12000);
  assert.match(await app.url(), /#\/info$/);
  assert.equal(await app.execute(`return JSON.parse(localStorage.getItem('authorization')).value`), 'fake-authorization-0001');
  assert.equal(await app.execute(`return localStorage.getItem('userToken')`), 'fake-authorization-0001');
  assert.ok(!(await app.text('[data-test=watermark]')).includes('tester'));
  await service.control('mode', { action: 'getUserInfo', mode: 'ok' });
  await waitFor('the user information', async () => (await app.text('[data-test=watermark]')).includes('tester'), 20000);
  assert.match(await app.url(), /#\/info$/);
});

test('a start while the service cannot be reached keeps the sign-in', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  // The record with the API host on a port where nothing listens: every call is refused.
  const unreachable = path.join(user.home, 'deployment-unreachable.json');
  writeFileSync(unreachable, JSON.stringify({ ...service.hosts, dev_api: `http://127.0.0.1:${await freePort()}` }));
  const app = await launch(t, { user, env: { PELIMOR_DEPLOYMENT: unreachable } });
  await app.ready();
  await app.execute(`localStorage.setItem('authorization', JSON.stringify({value: 'fake-authorization-0001',
    expires: Date.now() + 7 * 86400000})); localStorage.setItem('userToken', 'fake-authorization-0001');
    window.__before = true; location.hash = '#/info'; location.reload();`);
  await waitFor('the page to start again', () => app.execute('return !window.__before && document.readyState === "complete" && !document.querySelector(".app-prerendered")'));
  // Several refused queries, each asked again 5 s later.
  await sleep(12000);
  assert.match(await app.url(), /#\/info$/);
  assert.equal(await app.execute(`return JSON.parse(localStorage.getItem('authorization')).value`), 'fake-authorization-0001');
  assert.equal(await app.execute(`return localStorage.getItem('userToken')`), 'fake-authorization-0001');
});

test('a start at login restores the tunnels that were running', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const first = await launch(t, { user, env: service.env });
  await first.ready();
  await clientReady(first);
  await first.execute(`localStorage.setItem('authorization', JSON.stringify({value: 'fake-authorization-0001',
    expires: Date.now() + 7 * 86400000})); localStorage.setItem('autoRestoreTunnels', 'true');
    localStorage.setItem('tunnelStates', JSON.stringify({1: 'running'})); localStorage.removeItem('frpcLogs');`);
  await first.stop();

  const app = await launch(t, { user, env: service.env, args: ['--autostart'] });
  await app.waitForOutput('检测到自启动');
  await waitFor('the tunnel list', async () => (await app.url()).includes('#/proxylist'), 20000);
  const lines = [
    '应用程序启动，自动恢复隧道功能已启用，检测到是自启动模式',
    '找到1个需要恢复的隧道: 1',
    '自启动模式，开始恢复隧道...',
    '日志系统已在后台初始化',
    '正在准备启动隧道...',
  ];
  const logged = await waitFor('the restore lines', async () => {
    const text = (await app.execute(`return localStorage.getItem('frpcLogs')`)) ?? '';
    return lines.every((l) => text.includes(l)) && text;
  }, 20000);
  const at = lines.map((l) => logged.indexOf(l));
  assert.deepEqual([...at].sort((a, b) => a - b), at, 'in this order');
  assert.equal(await app.execute(`return localStorage.getItem('appStartedByAutostart')`), 'true');
  await waitFor('tunnel 1 to run', async () => (await app.invoke('check_frpc_status', { id: '1' })).value === true, 30000);
  assert.equal(clients(user).length, 1);
});
