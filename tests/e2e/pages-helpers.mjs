// Shared steps of the home, network and About journeys.
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';

// Waits for the frame, then goes to a page through its side menu item.
export async function openPage(app, menuKey, name) {
  await app.ready();
  await app.element('[data-test=side-menu]');
  await app.click(`[data-test=menu-${menuKey}]`);
  await app.element(`[data-test=page-${name}]`);
}

// Switches the colour theme with the title bar's toggle until `scheme` is shown, and lets
// the colour transition end before anything is measured or pictured.
export async function showTheme(app, scheme) {
  const dark = () => app.execute(`return document.documentElement.classList.contains('actual-dark')`);
  if ((await dark()) !== (scheme === 'dark')) await app.click('[data-test=theme-toggle]');
  await waitFor(`the ${scheme} theme`, async () => (await dark()) === (scheme === 'dark'));
  await movePointerAway(app);
  await app.executeAsync('const done = arguments[0]; setTimeout(done, 400)');
}

// Moves the pointer to the empty foot of the side bar, so that no tooltip stays in a picture.
// It goes there by way of a second point: a click by element leaves the pointer source where
// it was, and a move to the same place makes no event, so the pressed button's tooltip stays.
export async function movePointerAway(app) {
  const height = await app.execute('return innerHeight');
  const res = await fetch(app.base + app.route('/actions'), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: 30, y: height - 30, origin: 'viewport' },
        { type: 'pointerMove', x: 20, y: height - 10, origin: 'viewport' }] }] }),
  });
  assert.ok(res.ok, `pointer move: ${await res.text()}`);
}

// The page fits the content area's width, nothing inside it pokes out sideways, and the
// content area is the one element that scrolls. `views` names the page's fixed-height views
// (a log view) that may scroll on their own while the content area does not.
export async function checkLayout(app, pageTest, { views = [] } = {}) {
  const found = await app.execute(`const area = document.querySelector('[data-test=content] > .n-layout-scroll-container');
    const page = document.querySelector('[data-test=' + arguments[0] + ']');
    const box = area.getBoundingClientRect();
    const scrolls = (e) => /auto|scroll/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1;
    const sideways = (e) => /auto|scroll/.test(getComputedStyle(e).overflowX) && e.scrollWidth > e.clientWidth + 1;
    const outside = [...page.querySelectorAll('*')].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && (r.right > box.right + 1 || r.left < box.left - 1);
    }).map((e) => e.dataset.test || e.className || e.tagName).slice(0, 5);
    return {
      wide: area.scrollWidth - area.clientWidth,
      areaScrolls: area.scrollHeight > area.clientHeight + 1,
      outside,
      scrollers: [...area.querySelectorAll('*')].filter(scrolls).map((e) => e.dataset.test || e.className),
      sideways: [...page.querySelectorAll('*')].filter(sideways).map((e) => e.dataset.test || e.className),
    };`, [pageTest]);
  assert.ok(found.wide <= 0, `the page is wider than the content area: ${JSON.stringify(found)}`);
  assert.deepEqual(found.outside, [], 'elements outside the content area');
  const own = found.scrollers.filter((s) => views.includes(s));
  assert.deepEqual(found.scrollers.filter((s) => !views.includes(s)), [], 'a second scroller inside the page');
  if (own.length) assert.ok(!found.areaScrolls, `the content area scrolls around ${own.join(', ')}`);
  return found;
}

// Stores a sign-in as the page's sign-in flows do (wrapped, 7 days) and reloads the page.
export async function signIn(app, authorization = 'fake-authorization-0001') {
  const stored = JSON.stringify({ value: authorization, expires: Date.now() + 7 * 86400000 });
  await app.reload(`localStorage.setItem('authorization', arguments[0]);
    localStorage.setItem('userToken', arguments[1])`, [stored, authorization]);
  await app.element('[data-test=side-menu]');
}

// Keeps the page's console lines in window.__consoleLines from now on.
export async function recordConsole(app) {
  await app.execute(`window.__consoleLines = [];
    for (const level of ['log', 'info', 'warn', 'error']) {
      const original = console[level].bind(console);
      console[level] = (...args) => { window.__consoleLines.push(args.map(String).join(' ')); original(...args); };
    }`);
}
export const consoleLines = (app) => app.execute('return window.__consoleLines');

// Remembers, from now on, whether a text ever appeared on the page (messages and
// notifications stay only for a while).
export async function watchForText(app, key, text) {
  await app.execute(`const [key, text] = arguments; window.__seen = window.__seen || {}; window.__seen[key] = false;
    const look = () => document.body.textContent.includes(text) && (window.__seen[key] = true);
    look() || new MutationObserver((_, o) => look() && o.disconnect())
      .observe(document.body, {childList: true, subtree: true, characterData: true});`, [key, text]);
}
export const sawText = (app, key) => app.execute('return window.__seen[arguments[0]]', [key]);

// Shrinks the window to 800 x 560, then pictures and checks the page there.
export async function atSmallWindow(app, scheme, picture, pageTest) {
  await app.setWindowRect({ width: 800, height: 560 });
  await waitFor('the smaller window', async () => (await app.execute('return innerWidth')) <= 800);
  await showTheme(app, scheme);
  await app.execute(`document.querySelector('[data-test=content] > .n-layout-scroll-container').scrollTop = 0`);
  await app.screenshot(picture);
  await checkLayout(app, pageTest);
}
