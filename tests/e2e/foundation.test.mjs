// The launcher starts, shows its embedded page, and the page reaches the native side
// through the bridge only from its own origin.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binary, fakeService, launch, makeHome, onCleanup, placeFrpc, waitFor } from './harness.mjs';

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

test('a slow call holds back none of the answers sent with it in one task, and each is answered once', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  await service.setAction('getNodeList', { delay_ms: 3000 });
  const outcome = await app.executeAsync(`const [done] = arguments;
    const first = 2 ** 30, fast = 30, t0 = performance.now();
    const answers = new Map(), runs = [];
    const calls = [{id: first, cmd: 'proxy_api', args: {url: 'getNodeList', method: 'POST', headers: {}, body: {}}}];
    for (let i = 1; i <= fast; i++) calls.push({id: first + i, cmd: 'check_frpc_status', args: {id: 'none-' + i}});
    const onReply = (event) => {
      const mine = JSON.parse(event.detail).filter((r) => r.id >= first && r.id <= first + fast);
      if (mine.length === 0) return;
      runs.push(mine.length);
      for (const r of mine) answers.set(r.id, (answers.get(r.id) || []).concat([{at: performance.now() - t0, ok: r.ok, value: r.value}]));
      if (answers.size === fast + 1) {
        document.removeEventListener('pq-bridge:reply', onReply);
        done({answers: calls.map((c) => answers.get(c.id)), runs});
      }
    };
    document.addEventListener('pq-bridge:reply', onReply);
    document.dispatchEvent(new CustomEvent('pq-bridge:call', {detail: JSON.stringify(calls)}));`);
  const [slow, ...quick] = outcome.answers;
  assert.ok(outcome.answers.every((a) => a.length === 1), 'every call is answered once');
  assert.deepEqual(quick.map(([a]) => a.value), quick.map(() => false));
  const lastQuick = Math.max(...quick.map(([a]) => a.at));
  assert.ok(slow[0].at >= 2900, `the slow call took ${slow[0].at} ms`);
  assert.ok(lastQuick < slow[0].at - 2000, `the quick answers came at ${lastQuick} ms, the slow one at ${slow[0].at} ms`);
  // The slow answer comes alone, after the quick ones.
  assert.equal(outcome.runs.at(-1), 1, JSON.stringify(outcome.runs));
});

test('an emitted event reaches the page listener once per handler, in order', async (t) => {
  const app = await started(t);
  // Only this test's messages: the settings page, where the start lands, logs its own checks.
  await app.execute(`window.__heard = []; document.addEventListener('pq-bridge:events', (e) => {
    for (const d of JSON.parse(e.detail))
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
        await app.execute("return location.search.includes('autostart=true') && document.readyState === 'complete' && !document.querySelector('.app-prerendered')"));
      assert.match(await app.url(), /[?&]autostart=true/);
      // The page before the reload, a normal start to its title bar, may have removed it
      // after the script set it; the reloaded page's title bar sets it again.
      await waitFor('the start-at-login mark', async () =>
        (await app.execute("return localStorage.getItem('appStartedByAutostart')")) === 'true');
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
      for (const r of JSON.parse(e.detail)) replies[r.id] = r;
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

test('no saved setting stops the next start', async (t) => {
  const kib = (n) => 'v'.repeat(n * 1024);
  const many = Object.fromEntries(Array.from({ length: 2100 }, (_, i) => [`PQ_MANY_${i}`, kib(1)]));
  const cases = [
    { name: 'a value of 128 KiB', vars: { PQ_BIG: kib(128), USE_DOH: 'true' }, skipped: ['PQ_BIG'] },
    { name: '2,100 values of 1 KiB', vars: many, skipped: ['PQ_MANY_2099'], probe: ['PQ_MANY_0', kib(1)] },
    { name: 'a name of 1 MB', vars: { ['N'.repeat(1 << 20)]: 'x', USE_DOH: 'true' }, skipped: ['NNNN'] },
    { name: 'a name the environment cannot hold', vars: { 'A=B': 'x', USE_DOH: 'true' }, skipped: ['A=B'] },
    { name: 'a PATH without the desktop tools', vars: { PATH: '/nonexistent', USE_DOH: 'true' }, skipped: [] },
    { name: 'a data folder that cannot be written', vars: { XDG_DATA_HOME: '/proc/pq-nowhere', USE_DOH: 'true' }, skipped: [] },
  ];
  for (const c of cases) {
    const user = makeHome(t);
    mkdirSync(user.appDir, { recursive: true });
    writeFileSync(path.join(user.appDir, 'config.json'), JSON.stringify({ env_vars: c.vars, config_version: 2 }));
    const app = await started(t, { user });
    const [key, value] = c.probe ?? ['USE_DOH', 'true'];
    assert.deepEqual(await call(app, 'get_env', { key }), { ok: true, value }, c.name);
    await app.waitForOutput('应用程序目录: ');
    for (const name of c.skipped) {
      assert.ok(app.output.stdout.split('\n').some((l) => l.startsWith('跳过无法导出的环境变量 "' + name)), `${c.name}: ${name}`);
    }
    // The desktop was told about the scheme handler, in the folders the program started with.
    const defaults = readFileSync(path.join(user.dirs.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8');
    assert.match(defaults, /x-scheme-handler\/pelimor=/, c.name);
    assert.ok(existsSync(path.join(user.dirs.XDG_DATA_HOME, 'applications', `${path.basename(binary)}-handler.desktop`)));
    // The saved entries stay as they were: nothing is lost by skipping them.
    const saved = JSON.parse(readFileSync(path.join(user.appDir, 'config.json'), 'utf8')).env_vars;
    assert.deepEqual(Object.keys(saved).sort(), Object.keys(c.vars).sort(), c.name);
    await app.stop();
  }
});

test('set_env refuses a setting that would stop every child and the next start', async (t) => {
  const user = makeHome(t);
  const app = await started(t, { user });
  const refusals = [
    [{ key: 'PQ_BIG', value: 'v'.repeat(128 * 1024) }, '环境变量的值过长: 超过 4096 字节'],
    [{ key: 'N'.repeat(10 * 1024 * 1024), value: 'x' }, '环境变量名称过长: 超过 256 字节'],
  ];
  for (const [args, error] of refusals) assert.deepEqual(await call(app, 'set_env', args), { ok: false, error });
  assert.deepEqual(await call(app, 'get_env', { key: 'PQ_BIG' }), { ok: true, value: null });
  assert.deepEqual(await call(app, 'set_env', { key: 'LONGEST_SETTING', value: 'v'.repeat(4096) }), { ok: true, value: null });
  // Child programs still start: the URL-scheme query runs xdg-mime.
  assert.deepEqual(await call(app, 'plugin:deep-link|is_registered', { protocol: 'pelimor' }), { ok: true, value: true });
  await app.stop();

  const again = await started(t, { user });
  assert.equal((await call(again, 'get_env', { key: 'LONGEST_SETTING' })).value, 'v'.repeat(4096));
});

test('a FIFO in place of config.json is reported, never waited on', async (t) => {
  const user = makeHome(t);
  mkdirSync(user.appDir, { recursive: true });
  execFileSync('mkfifo', [path.join(user.appDir, 'config.json')]);
  const app = await started(t, { user });
  const answers = [await call(app, 'get_env', { key: 'FRPC_DEBUG' }), await call(app, 'set_env', { key: 'FRPC_DEBUG', value: 'true' })];
  for (const answer of answers) assert.deepEqual(answer, { ok: false, error: '读取配置文件失败: 不是普通文件' });
  assert.deepEqual(await call(app, 'get_system_info'), { ok: true, value: 'linux-x86_64' });
});

test('a flood of large set_env calls is refused at once and does not grow the launcher', async (t) => {
  const app = await started(t);
  const [pid] = app.programPids();
  const rss = () => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  const flood = (count, size) => app.executeAsync(`const [count, size, done] = arguments;
    const first = 2 ** 31, outcomes = {};
    let answered = 0;
    const base = 'v'.repeat(size);
    const onReply = (event) => {
      for (const reply of JSON.parse(event.detail)) {
        if (reply.id < first || reply.id >= first + count) continue;
        const key = reply.ok ? 'ok' : reply.error;
        outcomes[key] = (outcomes[key] || 0) + 1;
        if (++answered === count) {
          document.removeEventListener('pq-bridge:reply', onReply);
          done(outcomes);
        }
      }
    };
    document.addEventListener('pq-bridge:reply', onReply);
    for (let i = 0; i < count; i++) {
      document.dispatchEvent(new CustomEvent('pq-bridge:call', {detail: JSON.stringify(
        {id: first + i, cmd: 'set_env', args: {key: 'PQ_FLOOD', value: (i + base).slice(0, size)}})}));
    }`, [count, size]);
  const tooLong = '环境变量的值过长: 超过 4096 字节';
  const before = rss();
  // Small calls meet the limit of waiting calls, large ones the limit of their text (the
  // page's own calls may hold a few places).
  for (const [size, limit] of [[8 * 1024, '调用过多: 已有 512 个调用在等待应答'], [300 * 1024, '调用数据过多: 等待应答的调用超过 64 MiB']]) {
    const outcomes = await flood(2000, size);
    assert.deepEqual(Object.keys(outcomes).sort(), [tooLong, limit].sort(), JSON.stringify(outcomes));
    assert.ok(outcomes[tooLong] <= 512 && outcomes[tooLong] + outcomes[limit] === 2000, JSON.stringify(outcomes));
  }
  // 4,000 distinct values, 600 MB of them: none stays.
  assert.ok(rss() - before < 100, `the launcher grew from ${before} MB to ${rss()} MB`);
  assert.deepEqual(await call(app, 'get_env', { key: 'PQ_FLOOD' }), { ok: true, value: null });
});
