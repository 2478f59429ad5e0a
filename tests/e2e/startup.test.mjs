// The program started directly (no driver): its console lines and exit statuses.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binary, desktop, makeHome, onCleanup, waitFor } from './harness.mjs';

async function run(t, env, { until } = {}) {
  const display = await desktop();
  const child = spawn(binary, [], {
    env: { ...process.env, ...display, MESA_SHADER_CACHE_DISABLE: 'true', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = { stdout: '', stderr: '', code: undefined };
  child.stdout.on('data', (d) => (out.stdout += d));
  child.stderr.on('data', (d) => (out.stderr += d));
  const ended = new Promise((r) => child.once('exit', (code, signal) => r((out.code = code ?? signal))));
  onCleanup(t, async () => {
    if (out.code === undefined) {
      child.kill('SIGTERM');
      await ended;
    }
  });
  if (until) {
    await waitFor(`output ${until}`, () => out.stdout.includes(until) || out.code !== undefined);
  } else {
    await ended;
  }
  return out;
}

test('the data folder is printed in its quoted form', async (t) => {
  const user = makeHome(t);
  const data = path.join(user.home, 'da"ta\\dir');
  mkdirSync(data, { recursive: true });
  const out = await run(t, { ...user.dirs, XDG_DATA_HOME: data }, { until: '应用程序目录' });
  const expected = `应用程序目录: "${data.replaceAll('\\', '\\\\').replaceAll('"', '\\"')}/com.pm-qel.app"`;
  await waitFor('the whole line', () => out.stdout.includes(expected + '\n'));
  assert.equal(out.code, undefined, out.stderr);
});

test('start-up failures end the program with their statuses', async (t) => {
  const user = makeHome(t);
  const blocker = path.join(user.home, 'not-a-folder');
  writeFileSync(blocker, '');
  const cases = [
    { name: 'data folder cannot be made', env: { XDG_DATA_HOME: blocker }, code: 1, stderr: /^Failed to setup app: .+/m },
    { name: 'no display', env: { DISPLAY: '', WAYLAND_DISPLAY: '' }, code: 101, stderr: /^运行应用程序失败: .+/m },
  ];
  for (const c of cases) {
    const out = await run(t, { ...user.dirs, ...c.env });
    assert.equal(out.code, c.code, `${c.name}: ${out.stderr}`);
    assert.match(out.stderr, c.stderr, c.name);
  }
});
