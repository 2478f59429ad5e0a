// The tunnel client as the page drives it through the bridge: downloaded from the fake
// service, started for a tunnel whose output lines reach the page, asked about and stopped.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, readlinkSync, statSync } from 'node:fs';
import path from 'node:path';
import { fakeService, launch, makeHome, sleep, userProcesses, waitFor } from './harness.mjs';

async function call(app, cmd, args = {}) {
  const { id, ...answer } = await app.invoke(cmd, args);
  return answer;
}

const header = (request, name) =>
  Object.entries(request.headers).find(([k]) => k.toLowerCase() === name)?.[1];

const clientOf = (user, tunnel) =>
  userProcesses(user).find((p) => p.cmdline.some((a) => a.endsWith('/frpc_linux_amd64')) &&
    p.cmdline.at(-1) === tunnel && p.cmdline.at(-2) === '-p');

test('the page downloads the client, runs a tunnel with live output, and stops it', async (t) => {
  const user = makeHome(t);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  // The start lands on the settings page, whose check of the missing client logs its own
  // line and then asks for the download; the progress below begins after that.
  await waitFor('the settings page to find no client', () =>
    app.execute(`return document.body.innerText.includes('未检测到 frpc，是否立即下载？')`));

  const LOG = 601;
  const OUTPUT = 602;
  await app.collectEvents([LOG, OUTPUT]);
  assert.deepEqual(await call(app, 'plugin:event|listen', { event: 'log', handler: LOG }), { ok: true, value: LOG });

  assert.deepEqual(await call(app, 'download_frpc'), { ok: true, value: '下载完成' });
  const progress = (await app.heard(8)).map((e) => e.payload.message);
  const address = service.url('operator_large_files', '/frpc/v0.51.0-fake/frpc_linux_amd64.tar.gz');
  const size = /^文件大小: (\d+) bytes$/.exec(progress[3] ?? '')?.[1];
  assert.ok(Number(size) > 0, progress.join('\n'));
  assert.deepEqual(progress, [
    '开始获取最新版本信息...',
    '未检测到 frpc 文件，开始下载...',
    `开始下载: ${address}`,
    `文件大小: ${size} bytes`,
    `已下载: ${size} bytes`,
    '正在解压文件...',
    '已设置文件可执行权限',
    '下载和安装完成',
  ]);
  const client = path.join(user.appDir, 'frpc_linux_amd64');
  assert.equal(statSync(client).mode & 0o7777, 0o755);
  const config = JSON.parse(readFileSync(path.join(user.appDir, 'config.json'), 'utf8'));
  assert.equal(config.frpc_version, 'v0.51.0-fake');
  assert.equal(config.frpc_filename, 'frpc_linux_amd64');
  // The native side's own requests; the home page asks the same path for its announcements.
  const fetched = (await service.requests()).filter((r) => r.target === '/commonQuery/get?key=software' || r.path.endsWith('.tar.gz'));
  assert.deepEqual(fetched.map((r) => [r.host, r.method, r.target, header(r, 'user-agent')]), [
    ['dev_api', 'GET', '/commonQuery/get?key=software', 'Pelimor-QEL/linux-0.8.1'],
    ['operator_large_files', 'GET', '/frpc/v0.51.0-fake/frpc_linux_amd64.tar.gz', 'Pelimor-QEL/linux-0.8.1'],
  ]);
  // The recorded release, slashes trimmed, matches what the service offers: nothing to do.
  assert.deepEqual(await call(app, 'download_frpc'), { ok: true, value: '已经是最新版本' });
  const again = (await app.heard(progress.length + 3)).slice(progress.length).map((e) => e.payload.message);
  assert.deepEqual(again, ['开始获取最新版本信息...', '当前版本: v0.51.0-fake, 最新版本: v0.51.0-fake', '已经是最新版本']);

  await call(app, 'plugin:event|unlisten', { event: 'log', eventId: LOG });
  await call(app, 'plugin:event|listen', { event: 'frpc-log-7', handler: OUTPUT });
  const token = (await service.state()).user.token;
  assert.deepEqual(await call(app, 'start_frpc_instance', { id: '7', token, tunnelId: '7' }), { ok: true, value: '启动成功' });
  const lines = await waitFor('the client output', async () => {
    const heard = (await app.execute('return window.__heard')).filter((e) => e.id === OUTPUT);
    return heard.length >= 3 && heard;
  }, 30000);
  assert.ok(lines.every((e) => e.event === 'frpc-log-7'));
  assert.deepEqual(lines.slice(0, 3).map((e) => e.payload), [
    { message: '[I] [proxy_manager.go:144] [7] start proxy success' },
    { message: '[I] [control.go:170] [7] heartbeat 1' },
    { message: '[I] [control.go:170] [7] heartbeat 2' },
  ]);

  const running = clientOf(user, '7');
  assert.ok(running, 'a client process for tunnel 7');
  assert.deepEqual(running.cmdline.slice(-5), [client, '-u', token, '-p', '7']);
  assert.deepEqual((await service.clientRuns()).map((r) => [r.argv, r.pid, r.token_ok]),
    [[['-u', token, '-p', '7'], running.pid, true]]);
  // The console shows the command line with the token masked.
  await app.waitForOutput(`"${client}"`);
  const printed = app.output.stdout.split('\n').find((l) => l.includes(`"${client}"`));
  assert.ok(printed, app.output.stdout);
  assert.match(printed, /"-u" "[^"]*" "-p" "7"$/);
  assert.ok(!app.output.stdout.includes(token) && !app.output.stderr.includes(token));

  assert.deepEqual(await call(app, 'check_frpc_status', { id: '7' }), { ok: true, value: true });
  assert.deepEqual(await call(app, 'start_frpc_instance', { id: '7', token, tunnelId: '7' }),
    { ok: false, error: '该隧道已经在运行中' });
  assert.deepEqual(await call(app, 'check_frpc_status', { id: '8' }), { ok: true, value: false });

  assert.deepEqual(await call(app, 'stop_frpc_instance', { id: '7' }), { ok: true, value: null });
  assert.deepEqual(await call(app, 'check_frpc_status', { id: '7' }), { ok: true, value: false });
  await waitFor('the client to end', () => !clientOf(user, '7'));
  assert.deepEqual(await call(app, 'stop_frpc_instance', { id: '7' }), { ok: false, error: '进程不存在' });
  // A token that is not the user's: the client reports the failed start and ends.
  await call(app, 'plugin:event|listen', { event: 'frpc-log-9', handler: OUTPUT });
  assert.deepEqual(await call(app, 'start_frpc_instance', { id: '9', token: 'not-the-token', tunnelId: '9' }),
    { ok: true, value: '启动成功' });
  const refused = await waitFor('the refusal line', async () =>
    (await app.execute('return window.__heard')).find((e) => e.event === 'frpc-log-9'), 30000);
  assert.deepEqual(refused.payload, { message: '启动失败: 用户 token 无效' });
  await waitFor('the refused client to end', async () => (await call(app, 'check_frpc_status', { id: '9' })).value === false);

  // The launcher itself is still there and answering.
  assert.deepEqual(await call(app, 'get_system_info'), { ok: true, value: 'linux-x86_64' });
});

// A launcher with the fake client downloaded and tunnel 7 running and printing.
async function runningTunnel(t, { args = [] } = {}) {
  const user = makeHome(t);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env, args });
  await app.ready();
  assert.deepEqual(await call(app, 'download_frpc'), { ok: true, value: '下载完成' });
  const OUTPUT = 603;
  await app.collectEvents([OUTPUT]);
  await call(app, 'plugin:event|listen', { event: 'frpc-log-7', handler: OUTPUT });
  const token = (await service.state()).user.token;
  assert.deepEqual(await call(app, 'start_frpc_instance', { id: '7', token, tunnelId: '7' }),
    { ok: true, value: '启动成功' });
  await app.heard(1);
  const client = clientOf(user, '7');
  assert.ok(client, 'a client process for tunnel 7');
  return { user, app, client };
}

const alive = (pid) => {
  const stat = (() => {
    try {
      return readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      return null;
    }
  })();
  return stat !== null && !/ Z /.test(stat.slice(stat.lastIndexOf(')')));
};

test('a kept tunnel goes on running and printing after the launcher exits', async (t) => {
  const { user, app, client } = await runningTunnel(t);
  // The shell that runs the fake client keeps its script open; nothing else of the launcher's.
  const script = path.join(user.appDir, 'frpc_linux_amd64');
  const inherited = readdirSync(`/proc/${client.pid}/fd`)
    .filter((fd) => !['0', '1', '2'].includes(fd))
    .map((fd) => [fd, readlinkSync(`/proc/${client.pid}/fd/${fd}`)])
    .filter(([, target]) => target !== script);
  assert.deepEqual(inherited, []);

  await app.fire('exit_app');
  await app.waitForExit();
  // The fake client prints every second; a client whose output pipe lost its reader dies
  // of SIGPIPE at its next line.
  await sleep(3500);
  assert.ok(alive(client.pid), 'the kept client died after the launcher exited');
  assert.ok(clientOf(user, '7'));
});

test('stop-all ends the clients, not a launcher whose link names the client', async (t) => {
  const { user, app, client } = await runningTunnel(t, { args: ['pelimor://start?proxy=7&name=frpc_linux_amd64'] });
  const [launcher] = app.programPids();
  assert.ok(readFileSync(`/proc/${launcher}/cmdline`, 'utf8').includes('frpc_linux_amd64'));

  assert.deepEqual(await call(app, 'kill_all_processes'), { ok: true, value: null });
  await waitFor('the client to end', () => !alive(client.pid));
  assert.ok(alive(launcher));
  assert.deepEqual(await call(app, 'get_system_info'), { ok: true, value: 'linux-x86_64' });
});
