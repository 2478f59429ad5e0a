// The page's frame at start in the real window: the route a start without a sign-in
// remembers, and the tint that lies over a stored background picture.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fakeService, launch, makeHome, placeFrpc, sleep, waitFor } from './harness.mjs';
import { pixelAt, solidPng } from './png.mjs';

async function started(t, env = {}) {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: { ...service.env, ...env } });
  await app.ready();
  return { app, user };
}

// A start of the page at the given address (a reload, as after a start at login).
async function startAt(app, hash) {
  await app.execute(`window.__before = true; sessionStorage.clear(); location.hash = arguments[0]; location.reload();`,
    [hash]);
  await waitFor('the page to start again', () => app.execute(`return !window.__before && document.readyState === 'complete' && !document.querySelector('.app-prerendered')`));
}

test('a start without a sign-in at the logs page lands on the settings page and remembers the logs page', async (t) => {
  const { app } = await started(t);
  await startAt(app, '#/frpc');
  await app.element('[data-test=page-Settings]');
  assert.match(await app.url(), /#\/settings$/);
  assert.equal(await app.execute(`return sessionStorage.getItem('redirectPath')`), '/frpc');
  assert.equal(await app.execute(`return localStorage.getItem('authorization')`), null);
});

test('the overlay tint lies above a stored background picture', async (t) => {
  const { app, user } = await started(t);
  const colour = [200, 40, 120];
  const backgrounds = path.join(user.appDir, 'backgrounds');
  mkdirSync(backgrounds, { recursive: true });
  const picture = path.join(backgrounds, 'solid.png');
  writeFileSync(picture, solidPng(64, 64, colour));
  // As the appearance settings store a local picture; the overlay is on by default.
  await app.execute(`localStorage.setItem('backgroundImage', arguments[0]);
    localStorage.setItem('backgroundOpacity', '100'); localStorage.removeItem('overlayColorEnabled');`,
  [`asset://localhost/${encodeURIComponent(picture)}`]);
  await startAt(app, '#/settings');
  await app.element('[data-test=page-Settings]');
  assert.equal(await app.execute(`return document.documentElement.classList.contains('actual-light')`), true);
  await waitFor('the picture to load', () => app.executeAsync(`const done = arguments[0];
    const img = new Image(); img.onload = () => done(true); img.onerror = () => done(false);
    img.src = getComputedStyle(document.getElementById('background-image-layer')).backgroundImage.slice(5, -2);`));
  await app.screenshot('frame-background-picture');
  // Only the two layers behind the content are left to see.
  await app.execute(`document.getElementById('app').style.visibility = 'hidden'`);
  // The light tint rgba(255,255,255,0.40) over the opaque picture.
  const expected = colour.map((c) => Math.round(c * 0.6 + 255 * 0.4));
  const { width, height } = await app.execute('return {width: innerWidth, height: innerHeight}');
  let seen;
  try {
    await waitFor('the tinted picture', async () => {
      const shot = await app.screenshot('frame-background-tint');
      seen = pixelAt(readFileSync(shot), Math.floor(width / 2), Math.floor(height / 2));
      return seen.every((c, i) => Math.abs(c - expected[i]) <= 3);
    }, 10000, 250);
  } catch {
    assert.deepEqual(seen, expected, `centre pixel ${seen}: the picture alone is ${colour}`);
  }
});

// The entry page's own frame, as the window paints it before any script runs, laid out in a
// frame of the window's size beside the mounted application: the mount moves and recolours
// nothing of the title bar, the side menu and the content area.
for (const [scheme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`the mounted frame lies exactly over the entry page’s frame, ${scheme} desktop`, async (t) => {
    const { app } = await started(t, env);
    await app.element('[data-test=page-Settings]');
    assert.equal(await app.execute(`return document.documentElement.classList.contains(arguments[0])`, [`actual-${scheme}`]), true);
    const parts = ['title-bar-area', 'title-bar', 'word-mark', 'theme-toggle', 'reload', 'minimize', 'maximize', 'close',
      'side-menu', 'menu-home', 'menu-newproxy', 'menu-proxylist', 'menu-frpc', 'menu-network', 'menu-settings',
      'menu-info', 'menu-webpanel', 'content', 'watermark'];
    const seen = await app.executeAsync(`const [parts, done] = arguments;
      const look = (doc, root) => {
        const out = {body: doc.defaultView.getComputedStyle(doc.body).backgroundColor};
        for (const p of parts) {
          const el = root.querySelector('[data-test="' + p + '"]');
          if (!el) { out[p] = null; continue; }
          const r = el.getBoundingClientRect();
          const s = doc.defaultView.getComputedStyle(el);
          // The watermark's text takes the version once the program has told it; it keeps its corner.
          const box = p === 'watermark' ? [r.right, r.bottom] : [r.left, r.top, r.width, r.height];
          // A menu item's colour shows the selection, which follows the route once mounted.
          const look = p.startsWith('menu-') ? [] : [s.color, s.backgroundColor];
          out[p] = [...box, ...look].join(' ');
        }
        return out;
      };
      fetch(location.href.split('#')[0]).then((r) => r.text()).then((html) => {
        const page = html.replace(/<script[\\s\\S]*?<\\/script>/g, '').replace(/<link rel="modulepreload"[^>]*>/g, '')
          .replace('<head>', '<head><base href="' + location.href.split('#')[0] + '">');
        const frame = document.createElement('iframe');
        Object.assign(frame.style, {position: 'fixed', left: '0', top: '0', width: innerWidth + 'px',
          height: innerHeight + 'px', border: '0', visibility: 'hidden'});
        frame.onload = () => {
          const doc = frame.contentDocument;
          const shown = [...doc.querySelectorAll('.app-prerendered')]
            .filter((el) => doc.defaultView.getComputedStyle(el).display !== 'none');
          // Naive UI's style elements of the entry page, each kept once and not made again.
          const styles = [...doc.querySelectorAll('style[cssr-id]')].map((e) => e.getAttribute('cssr-id'))
            .map((id) => [id, document.querySelectorAll('style[cssr-id="' + id + '"]').length]);
          const result = {shown: shown.length, scripts: doc.scripts.length, styles,
            entry: shown.length === 1 ? look(doc, shown[0]) : null, mounted: look(document, document)};
          frame.remove();
          done(result);
        };
        frame.srcdoc = page;
        document.body.appendChild(frame);
      });`, [parts]);
    assert.equal(seen.shown, 1, 'one colour scheme of the entry page’s frame is shown');
    assert.equal(seen.scripts, 0);
    assert.ok(seen.styles.some(([id]) => id === 'n-layout'), 'the layout\u2019s style rules are in the entry page');
    for (const [id, n] of seen.styles) assert.equal(n, 1, id);
    for (const p of parts) assert.notEqual(seen.mounted[p], null, p);
    assert.deepEqual(seen.entry, seen.mounted);
  });
}

// The web view composites (which the backdrop blurs need) only while a picture is shown, as
// the page asks; the settings page's hint holds its colour cycle while the window is hidden.
test('the window composites only over a background picture, and the hint rests while hidden', async (t) => {
  const { app, user } = await started(t);
  const compositing = async () => {
    const answer = await app.invoke('plugin:webview|is_accelerated_compositing', {});
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.value;
  };
  await app.element('[data-test=page-Settings]');
  assert.equal(await compositing(), false);

  const picture = path.join(user.home, 'striped.png');
  writeFileSync(picture, solidPng(64, 64, [70, 110, 160]));
  const id = await app.element('[data-test=background-file]');
  const res = await fetch(`${app.base}${app.route(`/element/${id}/value`)}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ text: picture }),
  });
  assert.equal(res.ok, true, await res.text());
  await waitFor('compositing over the picture', async () => (await compositing()) === true);
  await app.click('[data-test=background-clear]');
  await waitFor('no compositing without the picture', async () => (await compositing()) === false);

  // The hint's colour two readings 400 ms apart (more than three of its steps), its glow
  // drawn in the colour of each.
  const hint = async () => {
    const read = () => app.execute(`const hint = document.querySelector('[data-test=first-use-hint]');
      const drawn = getComputedStyle(hint);
      return [document.visibilityState, drawn.color, drawn.textShadow]`);
    const [state, first, glow] = await read();
    await sleep(400);
    const [, second, secondGlow] = await read();
    for (const [colour, shadow] of [[first, glow], [second, secondGlow]]) assert.equal(shadow, `${colour} 0px 0px 2px`);
    return [state, first === second ? 'still' : 'moving'];
  };
  assert.deepEqual(await hint(), ['visible', 'moving']);
  assert.equal((await app.invoke('plugin:window|hide', {})).ok, true);
  await waitFor('the hidden page', async () => JSON.stringify(await hint()) === JSON.stringify(['hidden', 'still']));
  assert.equal((await app.invoke('plugin:window|show', {})).ok, true);
  await waitFor('the shown page', async () => JSON.stringify(await hint()) === JSON.stringify(['visible', 'moving']));
});
