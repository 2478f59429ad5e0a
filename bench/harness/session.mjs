// One program (the launcher or the bare window) started by WebKitWebDriver under the e2e
// harness's display and bus, with the pid of the program itself for /proc readings.
import { spawn } from 'node:child_process';
import { desktop, freePort, Launcher, sleep } from '../../tests/e2e/harness.mjs';
import { alive, children } from './procs.mjs';

async function call(base, method, route, body) {
  const res = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = JSON.parse((await res.text()) || '{}');
  if (!res.ok) throw new Error(`${route}: ${json?.value?.error}: ${json?.value?.message}`);
  return json.value;
}

async function until(what, probe, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v) return v;
    } catch {}
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export class Program {
  static async start(binary, user, env = {}) {
    const display = await desktop();
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: { ...process.env, ...display, ...user.dirs, PQ_AUTOMATION: '1', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const output = { stdout: '', stderr: '' };
    driver.stdout.on('data', (d) => (output.stdout += d));
    driver.stderr.on('data', (d) => (output.stderr += d));
    const base = `http://127.0.0.1:${port}`;
    await until('WebKitWebDriver', async () => (await call(base, 'GET', '/status'))?.ready);
    const session = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    await call(base, 'POST', `/session/${session.sessionId}/timeouts`, { script: 600000 });
    const app = new Launcher({ driver, base, sessionId: session.sessionId, output, user });
    const pid = await until('the program process', () => children(driver.pid)[0], 5000);
    return new Program(app, pid, driver);
  }

  constructor(app, pid, driver) {
    Object.assign(this, { app, pid, driver });
  }

  // Epoch milliseconds of the page's 'app-frame-painted' mark, waiting for it.
  async paintedAt() {
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.app.executeAsync(`
          const done = arguments[arguments.length - 1];
          const check = () => {
            const mark = performance.getEntriesByName('app-frame-painted')[0];
            if (mark) done(performance.timeOrigin + mark.startTime);
            else setTimeout(check, 5);
          };
          check();`);
      } catch (e) {
        // A script sent while the first document is still being replaced is lost with it.
        if (attempt > 50) throw e;
        await sleep(20);
      }
    }
  }

  async stop() {
    await this.app.stop();
    const end = Date.now() + 5000;
    while (alive(this.pid) && Date.now() < end) await sleep(50);
    if (alive(this.pid)) {
      process.kill(this.pid, 'SIGKILL');
      while (alive(this.pid)) await sleep(20);
    }
  }
}
