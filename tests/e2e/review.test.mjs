// The visual review: every page and the main dialogs pictured at the usual and the smallest
// window, in both themes and over a background picture, each page's layout checked.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fakeService, launch, makeHome, placeFrpc, sleep, waitFor } from './harness.mjs';
import { checkLayout, openPage, showTheme, signIn } from './pages-helpers.mjs';
import { chooseFile, untilShown, untilStill } from './steps.mjs';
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

// A dialog lies inside the window, above the watermark and below the title bar's reach.
async function dialogFits(app, css) {
  const found = await app.execute(`const d = document.querySelector(arguments[0]).getBoundingClientRect();
    const mark = document.querySelector('[data-test=watermark]');
    const z = (e) => { for (; e && e !== document.body; e = e.parentElement) { const v = getComputedStyle(e).zIndex; if (v !== 'auto') return Number(v); } return 0; };
    return {left: d.left, right: d.right, top: d.top, bottom: d.bottom, w: innerWidth, h: innerHeight,
      dialogZ: z(document.querySelector(arguments[0])), markZ: mark ? z(mark) : -1};`, [css]);
  assert.ok(found.left >= 0 && found.right <= found.w && found.top >= 0 && found.bottom <= found.h, JSON.stringify(found));
  assert.ok(found.dialogZ > found.markZ, `the watermark lies above the dialog: ${JSON.stringify(found)}`);
}

async function pictureDialog(app, name, open, css, close) {
  await open();
  await app.element(css);
  await untilStill(app);
  await sleep(300);
  await app.screenshot(name);
  await dialogFits(app, css);
  await close();
  await waitFor('the dialog to go', () => app.execute(`return !document.querySelector('.n-modal-mask, .n-dialog')`));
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
          await app.screenshot(`review-${label}-${name}-${size.width}-${scheme}`);
          await checkLayout(app, `page-${name}`);
        }
        await pictureDialog(app, `review-${label}-close-dialog-${size.width}-${scheme}`,
          () => app.execute(`document.querySelector('[data-test=close]').click()`), '.n-dialog',
          () => app.execute(`[...document.querySelectorAll('.n-dialog .n-button')].find((b) => b.textContent.trim() === '取消')?.click()
            || document.querySelector('.n-dialog__close').click()`));
        await openPage(app, 'proxylist', 'ProxyList');
        await app.element('[data-test=tunnel-card-1]');
        await pictureDialog(app, `review-${label}-details-${size.width}-${scheme}`, async () => {
          await app.click('[data-test=tunnel-card-1] [data-test=tunnel-menu]');
          await waitFor('the details entry', () => app.execute(`const o = [...document.querySelectorAll('.n-dropdown-option')]
            .find((e) => e.textContent.trim() === '详情'); if (o && o.getBoundingClientRect().height > 0) {
            o.querySelector('.n-dropdown-option-body').click(); return true; } return false;`));
        }, '[data-test=tunnel-info]', () => app.execute(`document.querySelector('.n-dialog__close').click()`));
      }
    });
  }
}

test('every page and the main dialogs, at both sizes, in both themes and over a picture', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await app.ready();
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
