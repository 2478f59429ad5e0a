// Steps that several journeys take: pressing buttons once the page rests, typing, a second
// start, a program copy with its own update key, an offered update, desktop bus helpers.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binary, desktop, fakeService, launch, makeHome, placeFrpc, root, sleep, userProcesses, waitFor } from './harness.mjs';

// A fresh account against its own fake service, the program started and its page loaded;
// `client: false` leaves the tunnel client out.
export async function startWithService(t, { client = true } = {}) {
  const user = makeHome(t);
  if (client) placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  return { app, user, service };
}

// A TCP port that this test process listens on, as the port picker finds it.
export async function listeningPort(t) {
  const server = createServer(() => {});
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return server.address().port;
}

export const BUTTON = `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && b.offsetParent);`;

export const MOVING = `document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity)`;

// Until nothing on the page moves any more.
export const untilStill = (app) => waitFor('the page to rest', async () => !(await app.execute(`return ${MOVING}`)));

// The centre of the first visible button with that text, pressed with the pointer once
// nothing moves any more: a press during a dialog's entrance lands on its mask and closes it.
export async function pressButton(app, text) {
  let last;
  let since = 0;
  const at = await waitFor(`the button ${text}`, async () => {
    const now = await app.execute(`${BUTTON}
      if (!b) return null;
      if (${MOVING}) return null;
      const r = b.getBoundingClientRect();
      if (r.left < 0 || r.right > innerWidth || r.top < 0 || r.bottom > innerHeight) return null;
      // Still scaled by an entrance that has not run yet (a window just shown again).
      if (Math.abs(r.width - b.offsetWidth) > 0.5) return null;
      return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), w: innerWidth, h: innerHeight};`, [text]);
    // A window just shown again is still taking its size: the place must hold for a while.
    if (!now || !last || JSON.stringify(now) !== JSON.stringify(last)) since = Date.now();
    last = now;
    return now && Date.now() - since >= 400 && now;
  });
  await app.pressAt(at.x, at.y);
}

// For a button that hides the window or ends the program: clicked by the page itself, after
// the driver's call has returned.
export async function clickSoon(app, text) {
  await waitFor(`the button ${text}`, () => app.execute(`${BUTTON} if (!b) return false; setTimeout(() => b.click(), 50); return true;`, [text]));
}

export const shownText = (app) => app.execute('return document.body.innerText');

// A wait that, should it time out, also says what `describe` finds: what the page showed
// instead says more than the time-out.
export async function explained(wait, describe) {
  try {
    return await wait;
  } catch (e) {
    e.message += `; ${await describe().catch((d) => `(nothing to say: ${d.message})`)}`;
    throw e;
  }
}

export const untilShown = (app, text, ms) =>
  explained(waitFor(`"${text}" on screen`, async () => (await shownText(app)).includes(text), ms),
    async () => `the page showed: ${JSON.stringify((await shownText(app)).replace(/\s+/g, ' ').slice(0, 600))}`);

// Runs the program again as a user would, with the first one's environment.
export async function startAgain(user, args) {
  const env = { ...process.env, ...(await desktop()), ...user.dirs };
  const child = spawn(binary, args, { env, stdio: 'ignore' });
  return new Promise((resolve) => child.once('exit', resolve));
}

// A copy of the program that trusts `key` for its updates, so that an install replaces the
// copy and not the build.
export function programCopy(user, key) {
  const dir = path.join(user.home, 'program');
  mkdirSync(dir, { recursive: true });
  const copy = path.join(dir, 'pelimor_qel');
  copyFileSync(binary, copy);
  chmodSync(copy, 0o755);
  if (key) {
    const built = /set\(PQ_UPDATER_PUBKEY "([^"]+)"/.exec(readFileSync(path.join(root, 'src/update/update.cmake'), 'utf8'))[1];
    const bytes = readFileSync(copy);
    const at = bytes.indexOf(Buffer.from(built));
    assert.ok(at > 0 && key.length === built.length, 'the built-in key is in the program');
    Buffer.from(key).copy(bytes, at);
    writeFileSync(copy, bytes);
  }
  return copy;
}

export function minisignKey(user, name) {
  const dir = path.join(user.home, `key-${name}`);
  // minisign writes the key's id in the comment line without leading zeros, so one key in
  // sixteen makes a shorter file; a key that stands in for the built-in one in place must be
  // as long as it, so such keys are made again.
  do {
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, 'pub'), '-s', path.join(dir, 'sec')], { stdio: 'ignore' });
  } while (!/ [0-9A-F]{16}\n/.test(readFileSync(path.join(dir, 'pub'), 'utf8')));
  return {
    publicKey: readFileSync(path.join(dir, 'pub')).toString('base64'),
    sign(file) {
      execFileSync('minisign', ['-S', '-s', path.join(dir, 'sec'), '-m', file, '-x', `${file}.minisig`], { stdio: 'ignore' });
      return readFileSync(`${file}.minisig`).toString('base64');
    },
  };
}

export async function offerUpdate(service, user, key) {
  const pkg = path.join(user.home, 'pelimor_qel-0.9.0');
  writeFileSync(pkg, '#!/bin/sh\necho "Pelimor Qel 0.9.0"\n'.repeat(20000));
  const res = await fetch(`${service.base}/__control/files/pelimor_qel-0.9.0`, { method: 'POST', body: readFileSync(pkg) });
  assert.equal(res.ok, true);
  await service.setFeed({
    version: '0.9.0',
    notes: '修复了若干问题',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: {
      'linux-x86_64': { url: service.url('operator_large_files', '/files/pelimor_qel-0.9.0'), signature: key.sign(pkg) },
    },
  });
  return readFileSync(pkg);
}

// A launcher started from a copy of the program that trusts the release key, with the 0.9.0
// update signed by that key offered by the feed.
export async function startWithOfferedUpdate(t) {
  const user = makeHome(t);
  const key = minisignKey(user, 'release');
  const copy = programCopy(user, key.publicKey);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const pkg = await offerUpdate(service, user, key);
  const app = await launch(t, { user, env: service.env, program: copy });
  await app.ready();
  return { user, copy, pkg, service, app };
}

// A desktop helper of the session bus (a fixture script), started for one test: answers
// its input and what it has said so far.
export async function busHelper(t, script, args, ready) {
  const bus = await desktop();
  const child = spawn('/usr/bin/python3', [path.join(root, 'tests/desktop/fixtures', script), ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.DBUS_SESSION_BUS_ADDRESS },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  t.after(() => child.kill('SIGTERM'));
  let said = '';
  child.stdout.on('data', (d) => (said += d));
  await waitFor(script, () => said.includes(ready));
  return { input: child.stdin, said: () => said };
}

export const clients = (user) => userProcesses(user).filter((p) => p.cmdline.some((a) => a.endsWith('frpc_linux_amd64')));

// Presses the button of the open dialog (or popconfirm) with this text.
export async function pressDialogButton(app, text) {
  await waitFor(`the dialog button ${text}`, () => app.execute(`const b = [...document.querySelectorAll(
      '.n-dialog__action .n-button, .n-popconfirm__action .n-button')].find((e) => e.textContent.trim() === arguments[0]);
    if (b) b.click(); return !!b;`, [text]));
}

// Clicks once the element has stopped moving (sections open and close with an animation).
export async function clickWhenStill(app, css) {
  let last = '';
  await waitFor(`${css} to stand still`, async () => {
    const now = JSON.stringify(await app.execute(`const r = document.querySelector(arguments[0])?.getBoundingClientRect();
      return r ? [r.x, r.y, r.width, r.height] : null`, [css]));
    const still = now !== 'null' && now === last;
    last = now;
    return still;
  }, 20000, 200);
  // A message or dialog that is still fading out can take the press for a moment.
  await waitFor(`a press on ${css}`, async () => {
    try {
      await app.click(css);
      return true;
    } catch (e) {
      if (!/intercepted|not interactable/.test(e.message)) throw e;
      return false;
    }
  }, 10000, 300);
}

// Types into a Naive input as the keyboard would, one input event for the whole text.
export async function typeInto(app, css, text) {
  await waitFor(`${text} in ${css}`, () => app.execute(`const input = document.querySelector(arguments[0]);
    if (input.value !== arguments[1]) {
      input.focus(); input.value = arguments[1]; input.dispatchEvent(new Event('input', {bubbles: true}));
    }
    return input.value === arguments[1];`, [css, text]));
}

// Typing as a person does, into the first element matching a CSS selector.
export async function typeText(app, css, text) {
  const id = await app.element(css);
  const res = await fetch(`${app.base}${app.route(`/element/${id}/value`)}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ text }),
  });
  if (!res.ok) throw new Error(`typing into ${css}: ${await res.text()}`);
}

// Opens a region of the node browser and waits until its card has grown to full size.
export async function openRegion(app, region, nodeId) {
  await app.click(`[data-test="region-${region}"] .n-collapse-item__header-main`);
  await waitFor(`the cards of ${region}`, () => app.execute(`const c = document.querySelector(arguments[0]);
    return !!c && c.getBoundingClientRect().height >= 140 && getComputedStyle(c.closest('.n-collapse-item__content-wrapper')).height !== '0px'
      && !c.closest('.fade-in-height-expand-transition-enter-active, .fade-in-height-expand-transition-leave-active')`,
  [`[data-test=node-card-${nodeId}]`]));
}

// Gives the settings page's background picture input a file, as the file chooser does.
export async function chooseFile(app, file) {
  const id = await app.element('[data-test=background-file]');
  const res = await fetch(`${app.base}${app.route(`/element/${id}/value`)}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ text: file }),
  });
  assert.equal(res.ok, true, await res.text());
}

// Opens the tab of a Naive UI tab bar by its label and waits for its pane.
export async function chooseTab(app, tab) {
  await app.execute(`[...document.querySelectorAll('.n-tabs-tab')].find((e) => e.textContent.trim() === arguments[0]).click()`, [tab]);
  await waitFor(`the tab ${tab}`, () => app.execute(`return [...document.querySelectorAll('.n-tabs-tab--active')]
    .some((e) => e.textContent.trim() === arguments[0])`, [tab]));
  // The panes slide in.
  await sleep(500);
}
