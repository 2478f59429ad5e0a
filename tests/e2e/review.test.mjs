// The visual review: every page and dialog pictured at the usual and the smallest window, in
// both themes and over a background picture, each picture's layout checked for overflow.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { sleep, waitFor } from './harness.mjs';
import { checkLayout, movePointerAway, openPage, showTheme, signIn } from './pages-helpers.mjs';
import { chooseFile, clickWhenStill, pressDialogButton, startWithService, untilShown, untilStill } from './steps.mjs';
import { solidPng } from './png.mjs';

const pages = [
  ['home', 'Home'], ['newproxy', 'CreateProxy'], ['proxylist', 'ProxyList'], ['frpc', 'FrpcManager'],
  ['network', 'Network'], ['settings', 'Settings'], ['info', 'Info'],
];
const sizes = [{ width: 1205, height: 650 }, { width: 800, height: 560 }];

async function atSize(app, size, fn) {
  const now = await app.execute('return [innerWidth, innerHeight]');
  if (now[0] === size.width && now[1] === size.height) return fn();
  return app.atWindowSize(size, fn);
}

// What runs past its box in the window: the document scrolling, a horizontal scroll bar, a
// vertical scroller inside another, anything outside the window, or anything wider than the
// card, dialog, drawer or alert it lies in. Code blocks scroll sideways by design.
const LAYOUT = `const root = document.querySelector(arguments[0]);
  const name = (e) => e.dataset?.test || (typeof e.className === 'string' && e.className.split(' ')[0]) || e.tagName;
  const shown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden'; };
  const scrollsY = (e) => /auto|scroll/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1 && e.clientHeight > 0;
  const scrollsX = (e) => /auto|scroll/.test(getComputedStyle(e).overflowX) && e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0;
  const all = [...root.querySelectorAll('*')].filter(shown);
  const problems = [];
  const doc = document.scrollingElement;
  if (doc.scrollWidth > innerWidth + 1) problems.push('the window scrolls sideways');
  if (doc.scrollHeight > innerHeight + 1) problems.push('the window scrolls');
  for (const e of all) {
    if (e.closest('pre')) continue;
    const r = e.getBoundingClientRect();
    if (scrollsX(e)) problems.push('horizontal scroll bar: ' + name(e));
    if (scrollsY(e) && all.some((o) => o !== e && o.contains(e) && scrollsY(o)))
      problems.push('a scroller inside a scroller: ' + name(e));
    const clipped = (x) => { for (let a = x.parentElement; a; a = a.parentElement) if (/auto|scroll|hidden/.test(getComputedStyle(a).overflowY)) return true; return false; };
    if (r.right > innerWidth + 1 || r.left < -1 || (r.bottom > innerHeight + 1 && !clipped(e))) problems.push('outside the window: ' + name(e));
    const box = e.parentElement?.closest('.n-card, .n-dialog, .n-drawer-content, .n-alert, .n-modal');
    if (box && box !== e) {
      const b = box.getBoundingClientRect();
      if (r.right > b.right + 1 || r.left < b.left - 1) problems.push(name(e) + ' wider than its ' + name(box));
    }
  }
  return [...new Set(problems)].slice(0, 12);`;

async function restPointer(app) {
  await movePointerAway(app);
  await sleep(300);
}

async function layoutFits(app, css, what) {
  const problems = await app.execute(LAYOUT, [css]);
  assert.deepEqual(problems, [], `${what}: ${problems.join('; ')}`);
}

const closeDialogs = (app) => waitFor('the dialog to go', async () => {
  await app.execute(`document.querySelector('.n-dialog__close, .n-card-header__close, .n-base-close')?.click()`);
  await sleep(300);
  return app.execute(`return !document.querySelector('.n-modal-mask, .n-dialog, .n-drawer')`);
});

async function pictureDialog(app, name, open, css, close = () => closeDialogs(app)) {
  await open();
  await app.element(css);
  await untilStill(app);
  await restPointer(app);
  await app.screenshot(name);
  await layoutFits(app, css, name);
  await close();
  await waitFor(`${css} to go`, () => app.execute('return !document.querySelector(arguments[0])', [css]));
}

async function chooseMenuEntry(app, card, entry) {
  await clickWhenStill(app, `${card} [data-test=tunnel-menu]`);
  await waitFor(`the entry ${entry}`, () => app.execute(`const o = [...document.querySelectorAll('.n-dropdown-option')]
    .find((e) => e.textContent.trim() === arguments[0]); if (o && o.getBoundingClientRect().height > 0) {
    o.querySelector('.n-dropdown-option-body').click(); return true; } return false;`, [entry]));
}

async function dialogs(app, tag) {
  await pictureDialog(app, `review-${tag}-close-dialog`,
    () => app.execute(`document.querySelector('[data-test=close]').click()`), '.n-dialog');

  await openPage(app, 'proxylist', 'ProxyList');
  await app.element('[data-test=tunnel-card-1]');
  await pictureDialog(app, `review-${tag}-details`, () => chooseMenuEntry(app, '[data-test=tunnel-card-1]', '详情'),
    '[data-test=tunnel-info]');
  await pictureDialog(app, `review-${tag}-edit`, () => chooseMenuEntry(app, '[data-test=tunnel-card-1]', '编辑'),
    '[data-test=edit-dialog]');
  await pictureDialog(app, `review-${tag}-delete`, () => chooseMenuEntry(app, '[data-test=tunnel-card-1]', '删除'),
    '.n-dialog', () => pressDialogButton(app, '取消'));

  await openPage(app, 'newproxy', 'CreateProxy');
  await app.element('[data-test=node-card-1]');
  await untilStill(app);
  await pictureDialog(app, `review-${tag}-create`, () => app.click('[data-test=node-card-1]'), '[data-test=create-dialog]',
    async () => {
      await pictureDialog(app, `review-${tag}-port-picker`, () => app.click('[data-test=form-pick-port]'),
        '[data-test=port-picker]', () => app.execute(`[...document.querySelectorAll('[data-test=port-picker] .n-button')]
          .find((b) => b.textContent.trim() === '取消')?.click() ?? document.querySelector('[data-test=port-picker] .n-base-close').click()`));
      await closeDialogs(app);
    });

  await openPage(app, 'settings', 'Settings');
  await pictureDialog(app, `review-${tag}-sign-out`, () => clickWhenStill(app, '[data-test=sign-out]'), '.n-dialog',
    () => pressDialogButton(app, '取消'));
  await pictureDialog(app, `review-${tag}-help`, () => clickWhenStill(app, '[data-test=help-quickstart]'),
    '[data-test=help-drawer]', () => app.execute(`document.querySelector('.n-drawer-mask').click()`));
  await app.click('[data-test=section-frpc] .n-collapse-item__header-main');
  await pictureDialog(app, `review-${tag}-frpc-setup`, () => clickWhenStill(app, '[data-test=frpc-manual]'),
    '[data-test=frpc-setup-drawer]', () => app.execute(`document.querySelector('.n-drawer-mask').click()`));
}

async function review(app, label) {
  for (const size of sizes) {
    await atSize(app, size, async () => {
      for (const scheme of ['light', 'dark']) {
        for (const [key, name] of pages) {
          await openPage(app, key, name);
          await showTheme(app, scheme);
          await sleep(700);
          await app.execute(`document.querySelector('[data-test=content] > .n-layout-scroll-container').scrollTop = 0`);
          await restPointer(app);
          const picture = `review-${label}-${name}-${size.width}-${scheme}`;
          await app.screenshot(picture);
          await checkLayout(app, `page-${name}`, { views: ['log-view'] });
          await layoutFits(app, '#app', picture);
        }
        await dialogs(app, `${label}-${size.width}-${scheme}`);
      }
    });
  }
}

test('every page and dialog, at both sizes, in both themes and over a picture', async (t) => {
  const { app, user } = await startWithService(t);
  await signIn(app);
  await waitFor('the user', async () => (await app.text('[data-test=watermark]'))?.includes('tester'));
  await review(app, 'plain');

  const picture = path.join(user.home, 'landscape.png');
  writeFileSync(picture, solidPng(320, 180, [70, 110, 160]));
  await openPage(app, 'settings', 'Settings');
  await chooseFile(app, picture);
  await untilShown(app, '背景图片已保存');
  await waitFor('the picture layer', () => app.execute(`return !!document.getElementById('background-image-layer')`));
  await review(app, 'picture');
});
