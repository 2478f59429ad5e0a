// The launcher starts, shows its embedded page, and the page reaches the native side
// through the bridge only from its own origin.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launch, makeHome, onCleanup, placeFrpc, waitFor } from './harness.mjs';

async function started(t, options = {}) {
  const user = options.user ?? makeHome(t);
  if (options.frpc !== false) placeFrpc(user);
  const app = await launch(t, { ...options, user });
  await app.ready();
  return app;
}

// The answer without its call id.
async function call(app, cmd, args = {}) {
  const { id, ...answer } = await app.invoke(cmd, args);
  return answer;
}

test('the main window shows the embedded page undecorated at 1205 x 650', async (t) => {
  const app = await started(t);
  const page = await app.execute(
    'return {origin: location.origin, secure: isSecureContext, w: innerWidth, h: innerHeight, ' +
      'handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pq)}');
  // The page's own scripts cannot reach the message handler: only the bridge's world can.
  assert.deepEqual(page, { origin: 'pq://localhost', secure: true, w: 1205, h: 650, handler: 'undefined' });
  const rect = await app.windowRect();
  assert.equal(rect.width, 1205);
  assert.equal(rect.height, 650);
  assert.deepEqual(await call(app, 'plugin:window|is_decorated'), { ok: true, value: false });
  assert.deepEqual(await call(app, 'plugin:window|is_resizable'), { ok: true, value: true });
  assert.deepEqual(await call(app, 'plugin:window|title'), { ok: true, value: 'Pelimor Qel' });
  assert.deepEqual(await call(app, 'plugin:window|get_all_windows'), { ok: true, value: ['main'] });
  await app.screenshot('main-window');
});

test('commands answer values, argument errors and unknown names as the bridge defines', async (t) => {
  const app = await started(t);
  const cases = [
    ['get_system_info', {}, { ok: true, value: 'linux-x86_64' }],
    ['get_env', {}, { ok: false, error: 'invalid args `key` for command `get_env`: command get_env missing required key key' }],
    ['get_frpc_status', {}, { ok: false, error: 'Command get_frpc_status not found' }],
    ['plugin:window|destroy', {}, { ok: false, error: 'plugin:window|destroy not allowed on window main, origin pq://localhost' }],
    ['plugin:menu|popup', {}, { ok: false, error: 'plugin:menu|popup 未实现' }],
    ['plugin:window|minimize', { label: 'nowhere' }, { ok: false, error: '窗口不存在: nowhere' }],
  ];
  for (const [cmd, args, expected] of cases) assert.deepEqual(await call(app, cmd, args), expected, cmd);
  // The refused destroy left the window in place.
  assert.deepEqual(await call(app, 'plugin:window|get_all_windows'), { ok: true, value: ['main'] });
});

test('an emitted event reaches the page listener once per handler, in order', async (t) => {
  const app = await started(t);
  // Only this test's messages: the settings page, where the start lands, logs its own checks.
  await app.execute(`window.__heard = []; document.addEventListener('pq-bridge:event', (e) => {
    const d = JSON.parse(e.detail);
    if ((d.id === 41 || d.id === 42) && ['一', '二', '三', '四', '五'].includes(d.payload?.message)) window.__heard.push(d);
  });`);
  assert.deepEqual(await call(app, 'plugin:event|listen', { event: 'log', handler: 41 }), { ok: true, value: 41 });
  assert.deepEqual(await call(app, 'plugin:event|listen', { event: 'log', handler: 42 }), { ok: true, value: 42 });
  for (const message of ['一', '二', '三']) {
    assert.deepEqual(await call(app, 'emit_event', { event: 'log', payload: { message } }), { ok: true, value: null });
  }
  assert.deepEqual(await call(app, 'emit_event', { event: 'not heard', payload: 1 }), {
    ok: false,
    error: "发送事件失败: only alphanumeric, '-', '/', ':', '_' permitted for event names: not heard",
  });
  assert.deepEqual(await call(app, 'plugin:event|unlisten', { event: 'log', eventId: 42 }), { ok: true, value: null });
  await call(app, 'emit_event', { event: 'log', payload: { message: '四' } });
  await call(app, 'emit_event', { event: 'other', payload: { message: 'x' } });
  await call(app, 'emit_event', { event: 'log', payload: { message: '五' } });
  const heard = await app.executeAsync(`const done = arguments[0];
    const poll = () => window.__heard.length >= 8 ? done(window.__heard) : setTimeout(poll, 50); poll();`);
  assert.deepEqual(heard, [
    { event: 'log', id: 41, payload: { message: '一' } },
    { event: 'log', id: 42, payload: { message: '一' } },
    { event: 'log', id: 41, payload: { message: '二' } },
    { event: 'log', id: 42, payload: { message: '二' } },
    { event: 'log', id: 41, payload: { message: '三' } },
    { event: 'log', id: 42, payload: { message: '三' } },
    { event: 'log', id: 41, payload: { message: '四' } },
    { event: 'log', id: 41, payload: { message: '五' } },
  ]);
});

for (const [args, autostart] of [[['--autostart'], true], [['--autostart=1'], false], [['--AUTOSTART'], false]]) {
  test(`started with ${args.join(' ')} the page ${autostart ? 'learns' : 'does not learn'} of the start at login`, async (t) => {
    const app = await started(t, { args });
    if (autostart) {
      await app.waitForOutput('检测到自启动');
      // The script reloads the page with the query flag.
      await waitFor('the reloaded page', async () =>
        await app.execute("return location.search.includes('autostart=true') && document.readyState === 'complete'"));
      assert.match(await app.url(), /[?&]autostart=true/);
      assert.equal(await app.execute("return localStorage.getItem('appStartedByAutostart')"), 'true');
    } else {
      await app.waitForOutput('应用程序目录: ');
      assert.doesNotMatch(await app.url(), /autostart=true/);
      assert.ok(!app.output.stdout.includes('检测到自启动'));
    }
  });
}

test('a frame of another origin inside the embedded page cannot run any command', async (t) => {
  const frame = `<!doctype html><script>
    const calls = [['get_system_info', {}], ['plugin:window|minimize', {}], ['plugin:event|listen', {event: 'log', handler: 1}],
                   ['exit_app', {}]];
    const replies = [];
    document.addEventListener('pq-bridge:reply', (e) => {
      const r = JSON.parse(e.detail);
      replies[r.id] = r;
      if (replies.filter(Boolean).length === calls.length) parent.postMessage(JSON.stringify({replies,
        handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pq)}), '*');
    });
    calls.forEach(([cmd, args], id) => document.dispatchEvent(new CustomEvent('pq-bridge:call',
      {detail: JSON.stringify({id, cmd, args})})));
  </script>`;
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(frame);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const origin = `http://127.0.0.1:${server.address().port}`;

  const app = await started(t);
  const report = JSON.parse(await app.executeAsync(`const [src, done] = arguments;
    window.addEventListener('message', (e) => done(e.data));
    const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);`, [`${origin}/frame.html`]));
  assert.equal(report.handler, 'undefined');
  assert.deepEqual(report.replies.map(({ id, ...r }) => r), [
    { ok: false, error: '命令仅限应用页面调用: get_system_info' },
    { ok: false, error: `plugin:window|minimize not allowed on window main, origin ${origin}` },
    { ok: false, error: `plugin:event|listen not allowed on window main, origin ${origin}` },
    { ok: false, error: '命令仅限应用页面调用: exit_app' },
  ]);
  // Still running and answering its own page.
  assert.deepEqual(await call(app, 'get_system_info'), { ok: true, value: 'linux-x86_64' });
});

test('a stored local value is still there after the program is restarted', async (t) => {
  const user = makeHome(t);
  const first = await started(t, { user });
  const token = `kept-${process.pid}-${Date.now()}`;
  await first.execute(`localStorage.setItem('e2eKept', arguments[0])`, [token]);
  await first.fire('exit_app');
  await first.waitForExit();
  await first.stop();

  const second = await started(t, { user });
  assert.equal(await second.execute(`return localStorage.getItem('e2eKept')`), token);
});

test('a broken or unwritable config.json gives the settings errors and never stops the program', async (t) => {
  const user = makeHome(t);
  const config = path.join(user.appDir, 'config.json');
  mkdirSync(user.appDir, { recursive: true });
  writeFileSync(config, '{"config_version": "1"');

  const app = await started(t, { user });
  await app.waitForOutput('应用程序目录: ');
  const broken = await call(app, 'get_env', { key: 'USE_DOH' });
  assert.equal(broken.ok, false);
  assert.ok(broken.error.startsWith('解析配置文件失败: '), broken.error);
  const brokenSet = await call(app, 'set_env', { key: 'USE_DOH', value: 'true' });
  assert.equal(brokenSet.ok, false);

  writeFileSync(config, '{}');
  execFileSync('chattr', ['+i', config]);
  onCleanup(t, () => execFileSync('chattr', ['-i', config]));
  // USE_DOH is now set in the process, so it is answered without the file; FRPC_DEBUG is not.
  assert.deepEqual(await call(app, 'get_env', { key: 'USE_DOH' }), { ok: true, value: 'true' });
  const unwritable = await call(app, 'get_env', { key: 'FRPC_DEBUG' });
  assert.equal(unwritable.ok, false);
  assert.ok(unwritable.error.startsWith('保存配置文件失败: '), unwritable.error);

  assert.deepEqual(await call(app, 'get_system_info'), { ok: true, value: 'linux-x86_64' });
  assert.equal(app.programPids().length, 1);
});
