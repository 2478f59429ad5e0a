// The settings page in the real window against the fake service: the three sign-ins, the
// account card, the tunnel client and launcher sections, appearance and network options.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { desktop, fakeService, launch, makeHome, openedUrls, placeFrpc, sleep, waitFor } from './harness.mjs';
import { chooseFile, chooseTab, clickWhenStill, pressDialogButton, typeInto, untilShown } from './steps.mjs';
import { pixelAt, solidPng } from './png.mjs';

const FAKE_AUTHORIZATION = 'fake-authorization-0001';

async function started(t, { frpc = true, signedIn = false, user } = {}) {
  user ??= makeHome(t);
  if (frpc) placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  if (signedIn) await signInDirectly(app);
  await openSettings(app);
  return { app, user, service };
}

async function signInDirectly(app) {
  await app.execute(`localStorage.setItem('authorization', JSON.stringify({value: arguments[0], expires: Date.now() + 864e5}));
    localStorage.setItem('userToken', arguments[0]);`, [FAKE_AUTHORIZATION]);
}

async function openSettings(app) {
  await app.execute(`window.__before = true; location.hash = '#/settings'; location.reload();`);
  await waitFor('the page to start again', () => app.execute(`return !window.__before && document.readyState === 'complete' && !document.querySelector('.app-prerendered')`));
  await app.element('[data-test=page-Settings]');
}

const waitForText = untilShown;

async function setTheme(app, scheme) {
  const dark = await app.execute(`return document.documentElement.classList.contains('actual-dark')`);
  // A script click: an open drawer's mask lies over the title bar.
  if (dark !== (scheme === 'dark')) await app.execute(`document.querySelector('[data-test=theme-toggle]').click()`);
  await waitFor(`the ${scheme} theme`, () =>
    app.execute(`return document.documentElement.classList.contains('actual-dark') === arguments[0]`, [scheme === 'dark']));
}

// Screenshots in both themes, each after the page has settled.
async function shots(app, name, { scrollTo } = {}) {
  if (scrollTo) {
    await app.execute(`document.querySelector(arguments[0]).scrollIntoView({block: 'start'})`, [scrollTo]);
    await sleep(300);
  }
  for (const scheme of ['light', 'dark']) {
    await setTheme(app, scheme);
    await sleep(350);
    await app.screenshot(`settings-${name}-${scheme}`);
  }
  await setTheme(app, 'light');
}

async function openSection(app, title) {
  const open = await app.execute(`const item = [...document.querySelectorAll('.n-collapse-item')]
    .find((i) => i.querySelector('.n-collapse-item__header-main')?.textContent.trim() === arguments[0]);
    return item.classList.contains('n-collapse-item--active')`, [title]);
  if (!open) {
    await app.execute(`[...document.querySelectorAll('.n-collapse-item__header-main')]
      .find((h) => h.textContent.trim() === arguments[0]).click()`, [title]);
  }
  await waitFor(`the section ${title} open`, () => app.execute(`const item = [...document.querySelectorAll('.n-collapse-item')]
    .find((i) => i.querySelector('.n-collapse-item__header-main')?.textContent.trim() === arguments[0]);
    const body = item.querySelector('.n-collapse-item__content-wrapper');
    return !!body && body.getBoundingClientRect().height > 0 && getComputedStyle(body).display !== 'none'`, [title]));
  // The opening animation ends before the content is pressed.
  await sleep(500);
}

// Only the content area may scroll: nothing wider than the window and one vertical scroller.
async function assertFits(app) {
  const report = await app.execute(`
    const content = document.querySelector('[data-test=content] .n-layout-scroll-container') || document.querySelector('[data-test=content]');
    const scrollers = [...document.querySelectorAll('*')].filter((e) => {
      const s = getComputedStyle(e);
      return (s.overflowY === 'auto' || s.overflowY === 'scroll') && e.scrollHeight > e.clientHeight + 1 && e.clientHeight > 0
        && !e.closest('.n-log') && !e.closest('.n-drawer');
    });
    return { wide: document.documentElement.scrollWidth > innerWidth + 1, scrollers: scrollers.length,
      page: document.querySelector('[data-test=page-Settings]').getBoundingClientRect().right <= innerWidth };`);
  assert.equal(report.wide, false, 'the page is wider than the window');
  assert.ok(report.scrollers <= 1, `${report.scrollers} scrolling areas`);
  assert.equal(report.page, true, 'the page reaches past the window');
}

test('signed out: the page and its tabs, in both themes and at a small window', async (t) => {
  const { app } = await started(t);
  await waitForText(app, '用户登录');
  await shots(app, 'signed-out');
  await assertFits(app);
  for (const [tab, name] of [['通过 SolvaneID 登录', 'tab-oauth'], ['通过 Authorization 登录', 'tab-paste']]) {
    await app.execute(`[...document.querySelectorAll('.n-tabs-tab')].find((e) => e.textContent.trim() === arguments[0]).click()`, [tab]);
    await sleep(300);
    await shots(app, name);
  }
  await helpDrawerShots(app, 'help-drawer');
  await openSection(app, 'Frpc 管理');
  await shots(app, 'sections', { scrollTo: '[data-test=section-frpc]' });
  await shots(app, 'sections-launcher', { scrollTo: '[data-test=section-launcher]' });
  await atSmallWindow(app, async () => {
    await shots(app, 'small', { scrollTo: '[data-test=page-Settings]' });
    await assertFits(app);
    await shots(app, 'small-sections', { scrollTo: '[data-test=section-frpc]' });
    await shots(app, 'small-launcher', { scrollTo: '[data-test=section-launcher]' });
    await assertFits(app);
    await app.execute(`document.querySelector('[data-test=page-Settings]').scrollIntoView({block: 'start'})`);
    await chooseTab(app, '通过 Authorization 登录');
    await helpDrawerShots(app, 'small-help-drawer');
  });
});

// ---- helpers of these journeys ------------------------------------------------------------

// Runs `fn` with the window at its smallest size, 800 x 560, then gives it back its first size.
async function atSmallWindow(app, fn) {
  await app.atWindowSize({ width: 800, height: 560 }, fn);
  await sleep(300);
}

async function helpDrawerShots(app, name) {
  await clickWhenStill(app, '[data-test=help-authorization]');
  await app.element('[data-test=auth-help-picture]');
  await sleep(400);
  await shots(app, name);
  await app.execute(`document.querySelector('.n-drawer .n-base-close').click()`);
  await sleep(400);
}





const runLog = (app) => app.execute(`return document.querySelector('[data-test=run-log]')?.textContent ?? ''`);
const stored = (app, key) => app.execute(`return localStorage.getItem(arguments[0])`, [key]);
const requestsTo = (service, route) => service.requests({ path: route });

async function signedInCard(app) {
  await app.element('[data-test=account-card]', 30000);
  await waitFor('the account header', async () => /#10001 tester/.test(await app.text('[data-test=account-header]')));
}

// ---- sign-in ------------------------------------------------------------------------------

test('Kelo: the fake approves and the account card shows the fake user', async (t) => {
  const { app, service, user } = await started(t);
  await clickWhenStill(app, '[data-test=kelo-start]');
  await app.element('[data-test=kelo-waiting]');
  await waitFor('the authorization page in the browser', () => openedUrls(user).length === 1);
  assert.ok(openedUrls(user)[0].startsWith(service.url('console', '/keloaccess/authorize?keloaccess=')));
  await service.kelo('approve');
  await signedInCard(app);
  assert.ok((await stored(app, 'userToken')).length > 0);
  assert.equal(await app.execute(`return !!document.querySelector('[data-test=sign-in-form]')`), false);
  const values = await app.text('[data-test=account-card]');
  assert.match(values, /1 \/ 10/);
  assert.match(values, /tester@example\.com/);
  await shots(app, 'signed-in');
  await assertFits(app);
  await atSmallWindow(app, async () => {
    await shots(app, 'small-signed-in', { scrollTo: '[data-test=page-Settings]' });
    await assertFits(app);
  });
});

// A Kelo request that the fake keeps pending, the page waiting for it.
async function waitingForKelo(t) {
  const { app } = await started(t);
  await clickWhenStill(app, '[data-test=kelo-start]');
  await app.element('[data-test=kelo-waiting]');
  return app;
}

test('Kelo: a cancel during the wait ends it with the native cancel text', async (t) => {
  const app = await waitingForKelo(t);
  await shots(app, 'kelo-waiting');
  await clickWhenStill(app, '[data-test=kelo-cancel]');
  await waitForText(app, '已取消远程登录');
  await waitForText(app, '远程登录发起失败', 15000);
  await openSection(app, 'Frpc 管理');
  const log = await runLog(app);
  assert.match(log, /\[Kelo\] 用户请求取消远程登录[\s\S]*\[Kelo\] 发起登录失败: 用户已取消/);
  assert.equal(await app.execute(`return !!document.querySelector('[data-test=kelo-waiting]')`), false);
  assert.equal(await stored(app, 'authorization'), null);
});

test('Kelo: leaving the page during the wait with "离开并取消" cancels it', async (t) => {
  const app = await waitingForKelo(t);
  await clickWhenStill(app, '[data-test=menu-home]');
  await waitForText(app, '正在等待远程登录授权，离开页面将取消本次登录。确定要离开吗？');
  await pressDialogButton(app, '离开并取消');
  await waitFor('the home page', async () => /#\/home$/.test(await app.url()));
  await app.waitForOutput('[Kelo] 收到取消请求');
  await waitForText(app, '远程登录发起失败', 15000);
  assert.match(await app.url(), /#\/home$/);
});

test('browser sign-in: its own window, one at a time, closed once the page is signed in', async (t) => {
  const { app, service } = await started(t);
  await chooseTab(app, '通过 SolvaneID 登录');
  // The exchange is held, so the sign-in window stays open on the callback page.
  await service.setAction('oauthCallback', { mode: 'stall' });
  await clickWhenStill(app, '[data-test=oauth-start]');
  const windows = async () => (await app.invoke('plugin:window|get_all_windows')).value;
  await waitFor('the sign-in window', async () => (await windows()).includes('oauth-login'));
  assert.equal((await app.invoke('plugin:window|title', { label: 'oauth-login' })).value, 'SolvaneID 登录');
  assert.equal((await app.invoke('plugin:window|is_decorated', { label: 'oauth-login' })).value, true);
  const geometry = execFileSync('xwininfo', ['-name', 'SolvaneID 登录'], { encoding: 'utf8', env: { ...process.env, ...(await desktop()) } });
  assert.match(geometry, /Width: 520\b/);
  assert.match(geometry, /Height: 720\b/);
  await waitForText(app, '已打开登录窗口');
  await waitFor('the callback at the local server', async () => (await requestsTo(service, '/oauth2/callback')).length === 1);

  await clickWhenStill(app, '[data-test=oauth-start]');
  await sleep(1000);
  assert.deepEqual((await windows()).filter((w) => w === 'oauth-login'), ['oauth-login']);
  assert.equal((await requestsTo(service, '/oauth2/login')).length, 1, 'a second press started another attempt');

  // The held exchange fails: the window closes and nothing is stored.
  await service.setAction('oauthCallback', { mode: 'fail' });
  await waitForText(app, '登录失败，请稍后重试', 30000);
  await waitFor('the sign-in window to close', async () => !(await windows()).includes('oauth-login'));
  assert.equal(await stored(app, 'authorization'), null);

  await service.setAction('oauthCallback');
  await chooseTab(app, '通过 SolvaneID 登录');
  await clickWhenStill(app, '[data-test=oauth-start]');
  await signedInCard(app);
  assert.deepEqual(await windows(), ['main']);
  assert.equal((await requestsTo(service, '/oauth2/callback')).length, 2, 'the second code is redeemed once');
});

test('paste sign-in: a refused authorization stores nothing, a good one signs in, sign-out', async (t) => {
  const { app, service } = await started(t);
  await chooseTab(app, '通过 Authorization 登录');
  await typeInto(app, '[data-test=paste-input] input', 'not-a-session');
  await clickWhenStill(app, '[data-test=paste-sign-in]');
  await waitForText(app, '登录失效');
  assert.equal(await stored(app, 'authorization'), null);
  assert.equal(await stored(app, 'userToken'), null);

  await typeInto(app, '[data-test=paste-input] input', FAKE_AUTHORIZATION);
  await clickWhenStill(app, '[data-test=paste-sign-in]');
  await signedInCard(app);
  assert.equal(await stored(app, 'userToken'), FAKE_AUTHORIZATION);

  await clickWhenStill(app, '[data-test=sign-out]');
  await pressDialogButton(app, '确定');
  await app.element('[data-test=sign-in-form]', 30000);
  assert.equal(await stored(app, 'authorization'), null);
  await waitFor('the logout', async () => (await requestsTo(service, '/frp/api/logout')).length === 1);
  const state = await service.state();
  assert.equal(JSON.stringify(state).includes(FAKE_AUTHORIZATION), false, 'the session was not revoked');
});

test('the sign-in page redeems a code once and goes to the remembered route', async (t) => {
  const { app, service } = await started(t);
  await app.execute(`location.hash = '#/login'`);
  await waitForText(app, '请通过授权链接登录系统');
  await shots(app, 'login-welcome');
  // A used code fails on the page; the next link's code is redeemed on the same page.
  await app.execute(`location.hash = '#/oauth_callback?code=used-code'`);
  await waitFor('the failure on the page', async () => /登录失败/.test(await app.text('[data-test=login-result]')));
  await waitFor('the code to leave the address', async () => /#\/oauth_callback$/.test(await app.url()));
  await sleep(300);
  await shots(app, 'login-failed');
  assert.equal(await stored(app, 'authorization'), null);
  const code = await service.loginCode();
  await app.execute(`sessionStorage.setItem('redirectPath', '/proxylist'); location.hash = '#/oauth_callback?code=' + arguments[0];`, [code]);
  await waitFor('the remembered route', async () => /#\/proxylist$/.test(await app.url()), 30000);
  await waitFor('the stored sign-in', async () => (await stored(app, 'authorization')) !== null);
  assert.equal((await requestsTo(service, '/oauth2/callback')).length, 2);
  assert.equal(await app.execute(`return sessionStorage.getItem('redirectPath')`), null);
});

// ---- tunnel client and launcher -------------------------------------------------------------

test('the client section downloads the fake client with progress in the run log and shows its version', async (t) => {
  const { app, service, user } = await started(t, { frpc: false });
  await waitForText(app, '未检测到 frpc，是否立即下载？');
  await app.screenshot('settings-download-prompt-light');
  // A held archive keeps the first download running.
  await service.setAction('archive', { mode: 'stall' });
  await pressDialogButton(app, '下载');
  await waitFor('the download button to be busy', async () =>
    (await app.text('[data-test=frpc-download]')).includes('正在进行操作...'));
  const second = await app.invoke('download_frpc');
  assert.deepEqual(second, { ok: false, error: '无法开始下载: 另一个 frpc 下载正在进行', id: second.id });
  await service.setAction('archive', { mode: 'garbage' });
  await waitForText(app, '下载失败: ');
  await service.setAction('archive');

  await clickWhenStill(app, '[data-test=frpc-download]');
  await waitForText(app, '下载成功', 30000);
  await waitFor('the last progress line', async () => (await runLog(app)).endsWith('下载和安装完成'));
  const log = await runLog(app);
  for (const line of ['开始获取最新版本信息...', '开始下载: ', '文件大小: ', '已下载: ', '正在解压文件...', '已设置文件可执行权限']) {
    assert.ok(log.includes(line), `the run log lacks ${line}`);
  }
  assert.ok(existsSync(path.join(user.appDir, 'frpc_linux_amd64')));
  await clickWhenStill(app, '[data-test=frpc-version]');
  await waitForText(app, '当前版本: 0.51.0');
  await shots(app, 'frpc-downloaded', { scrollTo: '[data-test=run-log]' });

  await clickWhenStill(app, '[data-test=frpc-manual]');
  await app.element('[data-test=frpc-layout]');
  assert.match(await app.text('[data-test=frpc-layout]'), /\+ frpc_linux_amd64 \(解压后复制到数据目录的文件\)/);
  await sleep(400);
  await shots(app, 'frpc-setup-drawer');
  await atSmallWindow(app, () => shots(app, 'small-frpc-setup-drawer'));
});

test('the launcher update check against the fake feed', async (t) => {
  const { app, service } = await started(t);
  await clickWhenStill(app, '[data-test=check-update]');
  await waitForText(app, '已是最新版本');
  await service.setFeed({ version: '0.9.0', notes: '修复了一些问题\n改进了启动速度', platforms: {} });
  await clickWhenStill(app, '[data-test=check-update]');
  await app.element('[data-test=update-dialog]');
  assert.match(await app.text('[data-test=update-dialog]'), /发现新版本 v0\.9\.0当前版本 v0\.8\.1/);
  await sleep(300);
  await shots(app, 'update-dialog');
  await pressDialogButton(app, '取消');
});

test('start at login switched on and off: the autostart entry appears and goes', async (t) => {
  const { app, user } = await started(t);
  const entry = path.join(user.dirs.XDG_CONFIG_HOME, 'autostart', 'Pelimor-Qel.desktop');
  await clickWhenStill(app, '[data-test=switch-autostart]');
  await waitForText(app, '启用开机自启动成功');
  assert.ok(existsSync(entry));
  await app.element('[data-test=switch-restore]');
  assert.equal(await stored(app, 'autoStart'), 'true');
  await clickWhenStill(app, '[data-test=autostart-debug]');
  await waitForText(app, '自启动调试信息已记录到日志中');
  await openSection(app, 'Frpc 管理');
  assert.match(await runLog(app), /\[调试\] 自启动状态调试信息:[\s\S]*最终状态: 启用/);
  await clickWhenStill(app, '[data-test=switch-autostart]');
  await waitForText(app, '禁用开机自启动成功');
  assert.equal(existsSync(entry), false);
  assert.equal(await stored(app, 'autoStart'), 'false');
});

// ---- appearance and network options ---------------------------------------------------------

const backgroundFiles = (user) => {
  const dir = path.join(user.appDir, 'backgrounds');
  return existsSync(dir) ? readdirSync(dir) : [];
};

async function centrePixel(app, name) {
  const { width, height } = await app.execute('return {width: innerWidth, height: innerHeight}');
  await app.execute(`document.getElementById('app').style.visibility = 'hidden'`);
  const shot = await app.screenshot(name);
  await app.execute(`document.getElementById('app').style.visibility = ''`);
  const png = readFileSync(shot);
  return { centre: pixelAt(png, width >> 1, height >> 1), edge: pixelAt(png, 1, height >> 1) };
}

// A real press on a slider's rail at a fraction of its length.
async function pressSlider(app, css, fraction) {
  const r = await app.execute(`const rail = document.querySelector(arguments[0] + ' .n-slider-rail');
    rail.scrollIntoView({block: 'center'}); const b = rail.getBoundingClientRect();
    return {x: b.left, y: b.top, w: b.width, h: b.height}`, [css]);
  await app.pressAt(Math.round(r.x + r.w * fraction), Math.round(r.y + r.h / 2));
  await sleep(300);
}

// The backdrop blur of each translucent surface, as the page computes it.
const surfaceBlurs = (app) => app.execute(`
  const blur = (selector) => getComputedStyle(document.querySelector(selector)).backdropFilter;
  return {body: blur('body'), titleBar: blur('[data-test=title-bar]'), sideBar: blur('.side-bar'), card: blur('.page-area .n-card')};
`);
const SURFACES_BLURRED = { body: 'blur(10px)', titleBar: 'blur(10px)', sideBar: 'blur(10px)', card: 'blur(8px)' };

test('a background picture from the file input shows, survives a restart and is replaced cleanly', async (t) => {
  const user = makeHome(t);
  const red = path.join(user.home, 'red.png');
  const blue = path.join(user.home, 'blue.png');
  writeFileSync(red, solidPng(64, 64, [200, 40, 40]));
  writeFileSync(blue, solidPng(64, 64, [40, 40, 200]));
  const first = await started(t, { user });
  let app = first.app;
  await chooseFile(app, red);
  await waitForText(app, '背景图片已保存');
  assert.equal(backgroundFiles(user).length, 1);
  const address = await app.execute(`return localStorage.getItem('backgroundImage')`);
  assert.match(address, /^asset:\/\/localhost\/.*backgrounds%2F[0-9a-f-]{36}_red\.png$/);
  await waitFor('the picture layer', () => app.execute(`return !!document.getElementById('background-image-layer')`));
  assert.deepEqual(await surfaceBlurs(app), SURFACES_BLURRED, 'the surfaces over the picture');
  await shots(app, 'background', { scrollTo: '[data-test=section-launcher]' });
  await atSmallWindow(app, async () => {
    await shots(app, 'small-background', { scrollTo: '[data-test=section-launcher]' });
    await assertFits(app);
  });

  await pressSlider(app, '[data-test=opacity-slider]', 0.995);
  await pressSlider(app, '[data-test=blur-slider]', 0.005);
  const shown = async (name) => parseInt(await app.text(`[data-test=${name}-value]`), 10);
  assert.ok((await shown('opacity')) > 95);
  assert.ok((await shown('blur')) < 25);
  const before = await centrePixel(app, 'settings-background-plain');
  await pressSlider(app, '[data-test=opacity-slider]', 0.3);
  await pressSlider(app, '[data-test=blur-slider]', 0.995);
  assert.ok(Number(await stored(app, 'backgroundOpacity')) < 50);
  assert.ok(Number(await stored(app, 'backgroundBlur')) > 95);
  assert.ok((await shown('opacity')) < 50);
  const after = await centrePixel(app, 'settings-background-faded');
  assert.notDeepEqual(after.centre, before.centre, 'opacity did not change the picture');
  assert.notDeepEqual(after.edge, before.edge, 'blur did not change the picture');

  await app.stop();
  app = await launch(t, { user, env: first.service.env });
  await app.ready();
  await openSettings(app);
  assert.equal(await app.execute(`return localStorage.getItem('backgroundImage')`), address);
  await waitFor('the picture layer after the restart', () => app.execute(`return !!document.getElementById('background-image-layer')`));
  assert.match(await app.execute(`return document.querySelector('[data-test=background-field] input').value`), /^本地文件: .*_red\.png$/);

  await chooseFile(app, blue);
  await waitFor('the second picture', async () => /_blue\.png$/.test(await stored(app, 'backgroundImage')));
  await waitFor('the first picture to go', () => backgroundFiles(user).length === 1);
  assert.match(backgroundFiles(user)[0], /_blue\.png$/);

  await clickWhenStill(app, '[data-test=background-clear]');
  await waitForText(app, '背景已清除');
  await waitFor('the picture file to go', () => backgroundFiles(user).length === 0);
  assert.equal(await app.execute(`return !!document.getElementById('background-image-layer')`), false);
  assert.deepEqual(await surfaceBlurs(app), { body: 'none', titleBar: 'none', sideBar: 'none', card: 'none' },
    'without a picture nothing blurs');
  assert.match(await app.execute(`return getComputedStyle(document.querySelector('.title-bar')).backgroundImage`),
    /^linear-gradient/, 'the title bar shades its foot in place of the blur');
});

test('DoH, force TLS, debug and bypass proxy reach get_env and the next tunnel start', async (t) => {
  const { app, service, user } = await started(t);
  await clickWhenStill(app, '[data-test=switch-doh]');
  await clickWhenStill(app, '[data-test=doh-select] .n-base-selection');
  await waitFor('the DoH choices', () => app.execute(`const o = [...document.querySelectorAll('.n-base-select-option')]
    .find((e) => e.textContent.includes('1.1.1.1')); if (o) o.click(); return !!o;`));
  await waitForText(app, '已切换 DoH 服务器至 1.1.1.1');
  await clickWhenStill(app, '[data-test=switch-force-tls]');
  await clickWhenStill(app, '[data-test=switch-bypass]');
  await waitForText(app, '启用绕过系统代理成功');
  await openSection(app, 'Frpc 管理');
  await clickWhenStill(app, '[data-test=switch-debug]');
  const env = async (key) => (await app.invoke('get_env', { key })).value;
  await waitFor('the settings', async () =>
    (await env('USE_DOH')) === 'true' && (await env('DOH_ADDR')) === '1.1.1.1' && (await env('FRPC_FORCE_TLS')) === 'true'
    && (await env('FRPC_DEBUG')) === 'true' && (await env('BYPASS_PROXY')) === 'true');
  await shots(app, 'network-options', { scrollTo: '[data-test=section-launcher]' });

  const token = (await service.state()).user.token;
  const run = await app.invoke('start_frpc_instance', { id: '101', token, tunnelId: '101' });
  assert.equal(run.ok, true, JSON.stringify(run));
  const client = await waitFor('the client run', async () => (await service.clientRuns()).find((r) => r.tunnel === '101'));
  assert.deepEqual(client.argv, ['-u', token, '-p', '101', '--use-doh', '--debug', '--force-tls', '--doh-addr', '1.1.1.1']);
  const environ = readFileSync(`/proc/${client.pid}/environ`, 'latin1').split('\0');
  assert.ok(environ.includes('HTTP_PROXY='), 'the bypass left the proxy variables in place');
  await app.invoke('stop_frpc_instance', { id: '101' });

  // And off again.
  await clickWhenStill(app, '[data-test=switch-doh]');
  await clickWhenStill(app, '[data-test=switch-force-tls]');
  await clickWhenStill(app, '[data-test=switch-debug]');
  await waitFor('the settings off', async () =>
    (await env('USE_DOH')) === 'false' && (await env('FRPC_FORCE_TLS')) === 'false' && (await env('FRPC_DEBUG')) === 'false');
});
