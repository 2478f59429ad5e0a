// Windows as the page drives them: held close requests, size changes, the sign-in window,
// and the end of the program with its last window.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binary, closeByWindowManager, desktop, launch, makeHome, placeFrpc, sleep, waitFor } from './harness.mjs';

async function started(t) {
  const user = makeHome(t);
  placeFrpc(user);
  const app = await launch(t, { user });
  await app.ready();
  return app;
}

async function call(app, cmd, args = {}) {
  const { id, ...answer } = await app.invoke(cmd, args);
  return answer;
}

test('a close request is held and reported while the page listens for it', async (t) => {
  const app = await started(t);
  await app.collectEvents([901]);
  assert.deepEqual(await call(app, 'plugin:event|listen', { event: 'window://close-requested', handler: 901 }),
    { ok: true, value: 901 });
  assert.deepEqual(await call(app, 'plugin:window|close'), { ok: true, value: null });
  assert.deepEqual(await app.heard(1), [{ event: 'window://close-requested', id: 901, payload: { label: 'main' } }]);
  assert.deepEqual(await call(app, 'plugin:window|get_all_windows'), { ok: true, value: ['main'] });
  assert.equal(app.programPids().length, 1);
});

test('a size change of the window reaches the page', async (t) => {
  const app = await started(t);
  await app.collectEvents([902]);
  await call(app, 'plugin:event|listen', { event: 'window://resized', handler: 902 });
  await app.setWindowRect({ width: 900, height: 600 });
  const [event] = await app.heard(1);
  assert.deepEqual(event, { event: 'window://resized', id: 902, payload: { label: 'main', width: 900, height: 600 } });
  assert.deepEqual(await app.execute('return [innerWidth, innerHeight]'), [900, 600]);
});

test('the page opens the sign-in window once, with the system title bar, and closes it', async (t) => {
  const app = await started(t);
  await app.collectEvents([903, 904, 905]);
  await call(app, 'plugin:event|listen', { event: 'webview://created', handler: 903 });
  await call(app, 'plugin:event|listen', { event: 'webview://error', handler: 904 });
  await call(app, 'plugin:event|listen', { event: 'window://close-requested', handler: 905 });
  const options = {
    label: 'oauth-login', url: 'pq://localhost/no-such-page', title: 'SolvaneID 登录',
    width: 520, height: 720, resizable: true, decorations: true, center: true,
  };
  assert.deepEqual(await call(app, 'plugin:webview|create_webview_window', options), { ok: true, value: null });
  assert.deepEqual(await app.heard(1), [{ event: 'webview://created', id: 903, payload: { label: 'oauth-login' } }]);
  assert.deepEqual(await call(app, 'plugin:window|get_all_windows'), { ok: true, value: ['main', 'oauth-login'] });
  const about = { label: 'oauth-login' };
  assert.deepEqual(await call(app, 'plugin:window|title', about), { ok: true, value: 'SolvaneID 登录' });
  assert.deepEqual(await call(app, 'plugin:window|is_decorated', about), { ok: true, value: true });

  await call(app, 'plugin:webview|create_webview_window', options);
  assert.deepEqual((await app.heard(2))[1],
    { event: 'webview://error', id: 904, payload: { label: 'oauth-login', error: '窗口已存在: oauth-login' } });

  // The main page listens for close requests; that does not hold the sign-in window.
  assert.deepEqual(await call(app, 'plugin:window|close', about), { ok: true, value: null });
  let labels;
  for (let i = 0; i < 50; i++) {
    labels = (await call(app, 'plugin:window|get_all_windows')).value;
    if (labels.length === 1) break;
    await sleep(100);
  }
  assert.deepEqual(labels, ['main']);
  assert.equal((await app.execute('return window.__heard')).length, 2);
});

test('the program ends when its last window is closed', async (t) => {
  // The page's title bar holds every close request once it listens; a close that comes while
  // no document listens (as before the page has registered) closes the window. The program
  // runs inside a shell that writes down how it ended, so that the program alone decides.
  const user = makeHome(t);
  placeFrpc(user);
  const status = path.join(user.home, 'status');
  const wrapper = path.join(user.home, 'pelimor_qel-wrapper');
  writeFileSync(wrapper, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${status}"\n`, { mode: 0o755 });
  const app = await launch(t, { user, program: wrapper });
  await app.ready();
  await app.waitForOutput('应用程序目录: ');
  // A document of the program without the page: nothing listens for close requests.
  await app.execute(`location.href = '/no-such-page'`).catch(() => {});
  await waitFor('the page to be gone', async () =>
    (await app.execute('return location.pathname').catch(() => null)) === '/no-such-page');
  const [shell] = app.programPids();
  const program = Number(readFileSync(`/proc/${shell}/task/${shell}/children`, 'utf8').trim().split(/\s+/)[0]);
  const [window] = await closeByWindowManager(program);
  assert.ok(window);
  await waitFor('the exit status', () => existsSync(status), 15000);
  assert.equal(readFileSync(status, 'utf8').trim(), '0', app.output.stdout);
});

// Real pointer input through the X server (the driver's own input goes straight to the page).
async function pointer(steps) {
  const { DISPLAY } = await desktop();
  execFileSync('xdotool', steps, { env: { ...process.env, DISPLAY } });
}

test('edge presses resize the undecorated window; inner presses reach the page', async (t) => {
  const app = await started(t);
  assert.deepEqual(await call(app, 'plugin:window|start_dragging'),
    { ok: false, error: '拖动窗口失败: 没有可用的指针按下事件' });
  await app.execute(`window.__presses = [];
    document.addEventListener('mousedown', (e) => window.__presses.push([e.clientX, e.clientY]), true);`);
  const { x, y, width } = await app.windowRect();
  // Right edge, dragged 100 pixels further right.
  await pointer(['mousemove', '--sync', `${x + width - 2}`, `${y + 300}`, 'mousedown', '1',
    'mousemove', '--sync', `${x + width + 98}`, `${y + 300}`, 'mouseup', '1']);
  await waitFor('the wider window', async () => (await app.execute('return innerWidth')) >= width + 90);
  await pointer(['mousemove', '--sync', `${x + 600}`, `${y + 300}`, 'click', '1']);
  const presses = await app.executeAsync(`const done = arguments[0];
    const poll = () => window.__presses.length ? done(window.__presses) : setTimeout(poll, 50); poll();`);
  assert.deepEqual(presses, [[600, 300]]);
});

test('a press on the title bar moves the window with the pointer', async (t) => {
  const app = await started(t);
  // The title bar's own start_dragging call and its answer, as the bridge carries them.
  await app.execute(`window.__drag = {};
    document.addEventListener('pq-bridge:call', (e) => { for (const c of [].concat(JSON.parse(e.detail)))
      if (c.cmd === 'plugin:window|start_dragging') window.__drag.id = c.id; });
    document.addEventListener('pq-bridge:reply', (e) => { for (const r of JSON.parse(e.detail))
      if (r.id === window.__drag.id) window.__drag.reply = r; });`);
  // A message of the start (the home page's announcements fail here without a service) may
  // come over the middle of the bar at any moment: the press goes to a bare part of the bar
  // left of the middle, between the brand and where the messages open.
  const bar = await waitFor('a bare part of the title bar', () => app.execute(`
    const bar = document.querySelector('[data-test=title-bar]');
    const r = bar.getBoundingClientRect(), y = Math.round(r.top + r.height / 2);
    const brand = bar.querySelector('.title-brand').getBoundingClientRect().right;
    for (let x = Math.round(brand + 40); x < r.left + r.width / 4; x += 10) {
      const hit = document.elementFromPoint(x, y);
      if (hit && hit.closest('[data-test=title-bar]') && !hit.closest('button, a, input')) return {x, y};
    }
    return null;`));
  const before = await app.windowRect();
  await pointer(['mousemove', '--sync', `${before.x + bar.x}`, `${before.y + bar.y}`, 'mousedown', '1']);
  const reply = await waitFor('the drag to start', () => app.execute('return window.__drag.reply'));
  assert.equal(reply.ok, true, JSON.stringify(reply));
  await pointer(['mousemove', '--sync', `${before.x + bar.x + 60}`, `${before.y + bar.y + 40}`,
    'mousemove', '--sync', `${before.x + bar.x + 120}`, `${before.y + bar.y + 80}`, 'mouseup', '1']);
  const after = await waitFor('the window to move', async () => {
    const now = await app.windowRect();
    return now.x !== before.x && now;
  });
  assert.deepEqual([after.x - before.x, after.y - before.y, after.width, after.height],
    [120, 80, before.width, before.height]);
});
