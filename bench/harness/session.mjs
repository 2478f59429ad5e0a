// One program (the launcher or the bare window) started by WebKitWebDriver under the e2e
// harness's display and bus, with the pid of the program itself for /proc readings.
import { request, sleep, startSession, waitFor } from '../../tests/e2e/harness.mjs';
import { alive, children } from './procs.mjs';

export class Program {
  static async start(binary, user, env = {}) {
    const app = await startSession({ binary, user, env });
    await request(app.base, 'POST', app.route('/timeouts'), { script: 600000 });
    const pid = await waitFor('the program process', () => children(app.driver.pid)[0], 5000, 20);
    return new Program(app, pid, app.driver);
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
