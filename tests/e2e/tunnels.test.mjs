// The tunnel screens in the real window against the fake service and the fake client: the
// list with its run switch, the card menu, the details and edit dialogs, the create-tunnel
// page with its node browser and create dialog, and the restore after a start at login.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeService, launch, makeHome, userProcesses, waitFor, sleep } from './harness.mjs';
import { clickWhenStill, explained, listeningPort, openRegion, typeText } from './steps.mjs';

const AUTH = 'fake-authorization-0001';

async function call(app, cmd, args = {}) {
  const { id, ...answer } = await app.invoke(cmd, args);
  return answer;
}

const clientsOf = (user, tunnel) =>
  userProcesses(user).filter((p) => p.cmdline.some((a) => a.endsWith('/frpc_linux_amd64')) && p.cmdline.at(-1) === tunnel);

// A signed-in start with the tunnel client in place, on the given route.
async function signedIn(t, { user = makeHome(t), service, args = [], route = '/proxylist', storage = {} } = {}) {
  service ??= await fakeService(t, user);
  const app = await launch(t, { user, env: service.env, args });
  await app.ready();
  if (!args.includes('--autostart')) {
    assert.deepEqual(await call(app, 'download_frpc'), { ok: true, value: '下载完成' });
    const stored = JSON.stringify({ value: AUTH, expires: Date.now() + 7 * 86400000 });
    await app.reload(`localStorage.setItem('authorization', arguments[0]); localStorage.setItem('userToken', arguments[1]);
      for (const [k, v] of Object.entries(arguments[2])) localStorage.setItem(k, v);
      location.hash = '#' + arguments[3]`, [stored, AUTH, storage, route]);
  }
  await waitFor('the signed-in user', async () => (await app.text('[data-test=watermark]'))?.includes('tester'));
  return { app, user, service };
}

const cardStatus = (app, id) =>
  app.execute(`const c = document.querySelector('[data-test=tunnel-card-${id}]'); return c && c.dataset.status`);
const bodyText = (app) => app.execute('return document.body.textContent');

async function setTheme(app, dark) {
  const now = await app.execute(`return document.documentElement.classList.contains('actual-dark')`);
  if (now !== dark) await app.execute(`document.querySelector('[data-test=theme-toggle]').click()`);
  await waitFor('the theme', () => app.execute(`return document.documentElement.classList.contains('actual-dark') === arguments[0]`, [dark]));
  await sleep(400); // the theme's colour transition
}

// Pictures in both themes; the theme is left light.
async function shots(app, name, before = async () => {}) {
  for (const dark of [false, true]) {
    await setTheme(app, dark);
    await before();
    await app.screenshot(`tunnels-${name}-${dark ? 'dark' : 'light'}`);
  }
  await setTheme(app, false);
}

// Two presses as fast as a hand can make them, on the centre of an element.
async function doublePress(app, css) {
  const [x, y] = await app.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`, [css]);
  const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await fetch(`${app.base}${app.route('/actions')}`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }, ...press, ...press] }] }),
  });
}

// The page's layout rule: the content area is the one scroller, and nothing sticks out sideways.
async function layoutOk(app, page) {
  const layout = await app.execute(`const area = document.querySelector('[data-test=content] > .n-layout-scroll-container');
    const scrolls = (e) => /auto|scroll/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1;
    const root = document.querySelector(arguments[0]);
    return {scrollers: [...area.querySelectorAll('*')].filter(scrolls).map((e) => e.className),
            wide: area.scrollWidth - area.clientWidth, right: root.getBoundingClientRect().right, width: area.clientWidth}`, [page]);
  assert.deepEqual(layout.scrollers, [], JSON.stringify(layout));
  assert.ok(layout.wide <= 0, JSON.stringify(layout));
}

const dialogsGone = (app) =>
  waitFor('the dialog to go', () => app.execute(`return !document.querySelector('.n-modal-mask, .n-dialog')`));

// Runs `fn` with the window at a small size, then gives it back its first size.
const atSmallSize = (app, fn) => app.atWindowSize({ width: 760, height: 480 }, fn);

async function chooseMenu(app, id, label) {
  await dialogsGone(app);
  await app.click(`[data-test=tunnel-card-${id}] [data-test=tunnel-menu]`);
  await waitFor(`the menu entry ${label}`, () => app.execute(`const o = [...document.querySelectorAll('.n-dropdown-option')]
    .find((e) => e.textContent.trim() === arguments[0]); return !!o && o.getBoundingClientRect().height > 0`, [label]));
  await app.execute(`[...document.querySelectorAll('.n-dropdown-option')].find((e) => e.textContent.trim() === arguments[0])
    .querySelector('.n-dropdown-option-body').click()`, [label]);
}

const dialogButton = (app, text) => app.execute(`const b = [...document.querySelectorAll('.n-dialog__action button')]
  .find((e) => e.textContent.trim() === arguments[0]); if (b) b.click(); return !!b`, [text]);

test('the list: start on the success line with live output, stop, menus, details, edit, enable, delete', async (t) => {
  const { app, user, service } = await signedIn(t);
  await app.element('[data-test=tunnel-card-1]');
  assert.match(await app.text('[data-test=tunnel-card-1]'), /隧道 #1 web/);
  assert.match(await app.text('[data-test=tunnel-card-1]'), /127\.0\.0\.1:20001/);
  assert.match(await app.text('[data-test=tunnel-usage]'), /1\s*\/ 10/);
  await layoutOk(app, '[data-test=page-ProxyList]');
  await shots(app, 'list');
  await atSmallSize(app, async () => {
    await layoutOk(app, '[data-test=page-ProxyList]');
    await app.screenshot('tunnels-list-small-light');
  });

  // Start: starting at once, running on the client's success line.
  await app.click('[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await waitFor('the row to start', async () => ['starting', 'running'].includes(await cardStatus(app, 1)));
  await waitFor('the row to run', async () => (await cardStatus(app, 1)) === 'running', 30000);
  assert.equal(clientsOf(user, '1').length, 1);
  const client = clientsOf(user, '1')[0];
  assert.deepEqual(client.cmdline.slice(-4), ['-u', 'fake-user-token-0001', '-p', '1']);
  assert.ok(!client.cmdline.includes(AUTH), 'the session authorization is not on the command line');
  assert.match(await bodyText(app), /隧道 #1 web 启动成功/);
  assert.deepEqual(JSON.parse(await app.execute(`return localStorage.getItem('tunnelStates')`)), { 1: 'running' });
  await shots(app, 'list-running');

  // Its output is on the logs page.
  await app.click('[data-test=menu-frpc]');
  await waitFor('the client output on the logs page', async () =>
    (await app.text('[data-test=log-view]'))?.includes('[隧道 1] [I] [proxy_manager.go:144] [1] start proxy success'));
  await app.click('[data-test=menu-proxylist]');
  await waitFor('the row found running again', async () => (await cardStatus(app, 1)) === 'running').catch(async (e) => {
    const logs = (await app.execute(`return localStorage.getItem('frpcLogs')`)).split('\n').slice(-12).join('\n');
    throw new Error(`${e.message}: ${await cardStatus(app, 1)} ${await app.execute(`return localStorage.getItem('tunnelStates')`)} ${JSON.stringify(clientsOf(user, '1'))}\n${logs}\n${app.output.stdout.slice(-3000)}\n${JSON.stringify(await service.clientRuns())}`);
  });

  // Stop: stopped, the process gone.
  await app.click('[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await waitFor('the row to stop', async () => (await cardStatus(app, 1)) === 'stopped');
  await waitFor('the client to end', () => clientsOf(user, '1').length === 0);
  assert.deepEqual(JSON.parse(await app.execute(`return localStorage.getItem('tunnelStates')`)), {});

  // The card's menu.
  await shots(app, 'menu', async () => {
    await app.click('[data-test=tunnel-card-1] [data-test=tunnel-menu]');
    await waitFor('the menu', () => app.execute(`return document.querySelectorAll('.n-dropdown-option').length === 5`));
    await sleep(300);
  });
  await app.execute(`document.body.click()`);

  // Details.
  await chooseMenu(app, 1, '详情');
  await waitFor('the details', async () => (await bodyText(app)).includes('隧道 web 的信息'));
  const details = await app.text('[data-test=tunnel-info]');
  assert.match(details, /TCP 127\.0\.0\.1:8080/);
  assert.match(details, /#1 本地测试节点/);
  await shots(app, 'details');
  await app.execute(`document.querySelector('.n-dialog__close').click()`);
  await dialogsGone(app);

  // Edit and save: the service receives the edited record.
  await chooseMenu(app, 1, '编辑');
  await app.element('[data-test=tunnel-form]');
  await waitFor('the form', async () => (await bodyText(app)).includes('编辑隧道 web'));
  await app.execute(`const input = document.querySelector('[data-test=form-name] input');
    input.value = 'web-edited'; input.dispatchEvent(new Event('input'))`);
  await shots(app, 'edit');
  await app.click('[data-test=form-advanced] .n-collapse-item__header-main');
  await app.element('[data-test=form-custom]');
  await sleep(500);
  await app.screenshot('tunnels-edit-advanced-light');
  await dialogButton(app, '保存');
  await waitFor('the dialog to close', async () => !(await app.execute(`return !!document.querySelector('[data-test=tunnel-form]')`)));
  const edited = (await service.state()).proxies.find((p) => p.id === 1);
  assert.equal(edited.proxyName, 'web-edited');
  assert.equal(edited.localPort, 8080);
  assert.equal(edited.remotePort, 20001);
  await waitFor('the new name on the card', async () => (await app.text('[data-test=tunnel-card-1]')).includes('web-edited'));

  // Disable, then enable.
  await chooseMenu(app, 1, '启用/禁用隧道');
  await waitFor('disabled on the service', async () => (await service.state()).proxies[0].status === false);
  await waitFor('the dimmed card', () => app.execute(`return document.querySelector('[data-test=tunnel-card-1]').classList.contains('tunnel-card--disabled')`));
  assert.match(await bodyText(app), /隧道 #1 {2}已禁用/);
  await chooseMenu(app, 1, '启用/禁用隧道');
  await waitFor('enabled on the service', async () => (await service.state()).proxies[0].status === true);
  // The switch of a disabled tunnel takes no click until the list shows it enabled again.
  await waitFor('the card lit again', () => app.execute(`return !document.querySelector('[data-test=tunnel-card-1]').classList.contains('tunnel-card--disabled')`));

  // Delete a running tunnel: its client ends first.
  await app.click('[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await waitFor('the row to run', async () => (await cardStatus(app, 1)) === 'running', 30000);
  await chooseMenu(app, 1, '删除');
  await waitFor('the question', async () => (await bodyText(app)).includes('真的要移除该隧道吗?'));
  await dialogButton(app, '确认');
  await waitFor('the tunnel gone from the service', async () => (await service.state()).proxies.length === 0);
  await waitFor('the client to end', () => clientsOf(user, '1').length === 0);
  await waitFor('the card gone', async () => !(await app.execute(`return !!document.querySelector('[data-test=tunnel-card-1]')`)));
});




test('create: browse the nodes, a locked node is refused, fill the form from the port picker, create once', async (t) => {
  const port = await listeningPort(t);
  const { app, service } = await signedIn(t, { route: '/createproxy' });
  await app.element('[data-test=node-card-1]');
  assert.match(await app.text('[data-test=region-count-cn-mainland]'), /^1 个可用$/);
  await layoutOk(app, '[data-test=page-CreateProxy]');
  await shots(app, 'nodes');
  await atSmallSize(app, async () => {
    await layoutOk(app, '[data-test=page-CreateProxy]');
    await app.screenshot('tunnels-nodes-small-light');
  });

  // The overseas node is for VIP accounts; this account is normal.
  await openRegion(app, 'other', 2);
  await app.click('[data-test=node-card-2]');
  await waitFor('the refusal', async () => (await bodyText(app)).includes('该节点需要权限 VIP 权限'));
  assert.equal(await app.execute(`return !!document.querySelector('[data-test=tunnel-form]')`), false);
  await shots(app, 'nodes-refused', async () => {
    await app.execute(`document.querySelector('[data-test=node-card-2]').click()`);
    await sleep(500);
  });

  await openRegion(app, 'cn-mainland', 1);
  await app.click('[data-test=node-card-1]');
  await app.element('[data-test=tunnel-form]');
  await typeText(app, '[data-test=form-name] input', 'made-here');

  // The picker lists this test's listening port. The form's dialog opens with an animation,
  // and so does the picker.
  await clickWhenStill(app, '[data-test=form-pick-port]');
  // Should the cards not come: whether the picker opened at all, and what it shows.
  await explained(waitFor('the scanned ports', () => app.execute(`return document.querySelectorAll('[data-test=port-card]').length > 0`), 30000),
    async () => `the picker showed: ${JSON.stringify(await app.text('[data-test=port-picker]'))}`);
  await shots(app, 'port-picker');
  await typeText(app, '[data-test=port-search] input', String(port));
  await waitFor('our port', () => app.execute(`const c = [...document.querySelectorAll('[data-test=port-card]')];
    return c.length === 1 && c[0].textContent.includes(':' + arguments[0])`, [port]));
  await clickWhenStill(app, '[data-test=port-card]');
  await clickWhenStill(app, '[data-test=port-confirm]');
  await waitFor('the picker to go', () => app.execute(`return !document.querySelector('[data-test=port-picker]')`));
  await waitFor('the picked port', () => app.execute(`return document.querySelector('[data-test=form-local-port] input').value === arguments[0]`, [String(port)]));
  await app.click('[data-test=form-random-port]');
  await waitFor('the drawn port', () => app.execute(`return document.querySelector('[data-test=form-remote-port] input').value !== ''`));
  await shots(app, 'create');
  await atSmallSize(app, async () => {
    const dialog = await app.execute(`const r = document.querySelector('[data-test=create-dialog]').getBoundingClientRect();
      return {left: r.left, right: r.right, width: innerWidth}`);
    assert.ok(dialog.left >= 0 && dialog.right <= dialog.width, JSON.stringify(dialog));
    await app.screenshot('tunnels-create-small-light');
  });

  // Two fast presses of "创建": one tunnel.
  await doublePress(app, '[data-test=create-dialog] .n-dialog__action .n-button--primary-type');
  await waitFor('the list', async () => /#\/proxylist$/.test(await app.url()));
  const created = (await service.requests()).filter((r) => r.path === '/frp/api/newProxy');
  assert.equal(created.length, 1);
  const body = JSON.parse(created[0].body);
  assert.equal(body.name, 'made-here');
  assert.equal(body.node_id, 1);
  assert.equal(body.local_port, port);
  assert.ok(body.remote_port > 10000 && body.remote_port < 60000, String(body.remote_port));
  assert.ok(!('proxy_id' in body));
  await waitFor('the new tunnel in the list', async () => (await app.text('[data-test=tunnel-card-2]'))?.includes('made-here'));
});

// Watches the page for a text from before the action that shows it (messages go after 3 s).
async function watchFor(app, text) {
  await app.execute(`const [text] = arguments; window.__seen = window.__seen || {}; window.__seen[text] = false;
    const look = () => document.body.textContent.includes(text) && (window.__seen[text] = true);
    new MutationObserver((_, o) => { if (look()) o.disconnect(); })
      .observe(document.body, {childList: true, subtree: true, characterData: true});`, [text]);
  return (timeoutMs = 20000) => waitFor(`the text ${text}`, () => app.execute('return window.__seen[arguments[0]]', [text]), timeoutMs);
}

const runsOf = async (service, tunnel) => (await service.clientRuns()).filter((r) => r.tunnel === String(tunnel));

test('start outcomes: a failure line, a double press, and a silent client through the real 25 seconds', async (t) => {
  const { app, user, service } = await signedIn(t);
  await app.element('[data-test=tunnel-card-1]');

  // A client that reports a failed start and exits: back to stopped with its reason.
  await service.setClient('fail', { tunnel: 1, reason: '本地端口无法连接' });
  let seen = await watchFor(app, '隧道 web 启动失败: 本地端口无法连接');
  await app.click('[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await seen();
  assert.equal(await cardStatus(app, 1), 'stopped');
  await waitFor('the failed client to end', () => clientsOf(user, '1').length === 0);

  // Two fast presses of the switch start one client.
  await service.setClient('success', { tunnel: 1 });
  const before = (await runsOf(service, 1)).length;
  const refused = await watchFor(app, '该隧道已经在运行中');
  await doublePress(app, '[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await waitFor('the row to run', async () => (await cardStatus(app, 1)) === 'running', 30000);
  await sleep(1000);
  assert.equal((await runsOf(service, 1)).length, before + 1);
  assert.equal(clientsOf(user, '1').length, 1);
  await assert.rejects(refused(100));
  await app.click('[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await waitFor('the client to end', () => clientsOf(user, '1').length === 0);
  await waitFor('the row to stop', async () => (await cardStatus(app, 1)) === 'stopped');

  // A silent client: starting for 25 seconds, then the unknown outcome and the warning;
  // the next status check finds the process running.
  await service.setClient('silent', { tunnel: 1 });
  seen = await watchFor(app, '隧道 web 启动失败: 进程已运行但未收到日志事件，启动结果未知');
  const warned = await watchFor(app, '若要反馈问题，请勿截图此弹窗，请向技术支持提供报错日志。');
  const started = Date.now();
  await app.click('[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await waitFor('the row to start', async () => (await cardStatus(app, 1)) === 'starting');
  await sleep(20000);
  assert.equal(await cardStatus(app, 1), 'starting');
  await seen(15000);
  await warned(1000);
  assert.ok(Date.now() - started >= 24500, `settled after ${Date.now() - started} ms`);
  assert.equal(clientsOf(user, '1').length, 1);
  await waitFor('the status check to find it running', async () => (await cardStatus(app, 1)) === 'running', 8000);
});

test('a failed reload keeps the stored states; a start at login with restore on starts them again', async (t) => {
  const user = makeHome(t);
  const service = await fakeService(t, user);
  const first = await signedIn(t, { user, service, storage: { autoRestoreTunnels: 'true' } });
  const app = first.app;
  await app.element('[data-test=tunnel-card-1]');
  await app.click('[data-test=tunnel-card-1] [data-test=tunnel-switch]');
  await waitFor('the row to run', async () => (await cardStatus(app, 1)) === 'running', 30000);
  const stored = () => app.execute(`return JSON.parse(localStorage.getItem('tunnelStates'))`);
  assert.deepEqual(await stored(), { 1: 'running' });

  // The service fails a reload: the rows go, the stored states stay.
  await service.setAction('getUserProxies', { mode: 'fail' });
  await app.click('[data-test=tunnel-refresh]');
  await waitFor('the rows to go', () => app.execute(`return !document.querySelector('[data-test=tunnel-card-1]')`));
  await sleep(6000); // a status check and its write have passed
  assert.deepEqual(await stored(), { 1: 'running' });
  await app.execute(`location.hash = '#/home'`);
  await sleep(500);
  assert.deepEqual(await stored(), { 1: 'running' });
  await service.setAction('getUserProxies');

  // The program ends (its clients keep running, as the tray's second quit leaves them); the
  // client is ended here so that the restore has something to start.
  await app.fire('exit_app');
  await app.waitForExit();
  await app.stop();
  for (const p of clientsOf(user, '1')) process.kill(p.pid, 'SIGKILL');
  await waitFor('the old client to end', () => clientsOf(user, '1').length === 0);
  const runs = (await runsOf(service, 1)).length;

  const second = await launch(t, { user, env: service.env, args: ['--autostart'] });
  await second.ready();
  await waitFor('the start-at-login mark', () =>
    second.execute(`return location.search.includes('autostart=true') && localStorage.getItem('appStartedByAutostart') === 'true'`));
  await second.ready();
  await waitFor('the signed-in user', async () => (await second.text('[data-test=watermark]'))?.includes('tester'));
  await second.execute(`location.hash = '#/proxylist'`);
  await waitFor('the restored tunnel to run', async () => (await cardStatus(second, 1)) === 'running', 40000);
  assert.equal((await runsOf(service, 1)).length, runs + 1);
  assert.equal(clientsOf(user, '1').length, 1);
  assert.deepEqual(await second.execute(`return JSON.parse(localStorage.getItem('tunnelStates'))`), { 1: 'running' });
});
