// The About page in the real window: version, system and build from the native side, the
// open-source list of the build, and the page in both themes at two window sizes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fakeService, launch, makeHome, openedUrls, placeFrpc, root, waitFor } from './harness.mjs';
import { atSmallWindow, checkLayout, openPage, showTheme } from './pages-helpers.mjs';

test('About: version, system and build, the open-source list, both themes', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await openPage(app, 'info', 'Info');

  await waitFor('the build text', async () => /^build\.\d{6}_\d{4}_[0-9a-f]{7}/.test(await app.text('[data-test=about-build]')));
  assert.equal(await app.text('[data-test=about-version]'), 'Beta v0.8.1');
  assert.equal(await app.text('[data-test=about-system]'), 'linux-x86_64');
  const build = await app.text('[data-test=about-build]');
  assert.equal(build, (await app.invoke('get_build_info')).value);

  const banner = await app.execute(`const b = document.querySelector('[data-test=about-banner]');
    const s = getComputedStyle(b);
    return {image: s.backgroundImage, blend: s.backgroundBlendMode, text: b.textContent,
            width: b.getBoundingClientRect().width}`);
  assert.match(banner.image, /about-banner-[\w-]+\.jpg/);
  assert.equal(banner.blend.split(',')[0].trim(), 'darken');
  assert.ok(banner.text.includes('Pelimor Veyra'));

  for (const scheme of ['light', 'dark']) {
    await showTheme(app, scheme);
    await app.screenshot(`about-${scheme}`);
    await checkLayout(app, 'page-Info');
  }

  // The list as the build made it: the page's production dependencies with their licences.
  await app.click('[data-test=about-open-source-section] .n-collapse-item__header-main');
  const rows = await waitFor('the open-source rows', async () => {
    const got = await app.execute(`return [...document.querySelectorAll('[data-test=about-open-source] .n-list-item')]
      .map((r) => r.textContent)`);
    return got.length > 0 && got;
  });
  const manifest = JSON.parse(readFileSync(path.join(root, 'web', 'package.json'), 'utf8'));
  for (const [name, range] of Object.entries(manifest.dependencies)) {
    assert.ok(rows.some((r) => r.includes(`${name}@${range}`)), `${name}@${range} listed`);
  }
  assert.ok(rows.some((r) => r.includes('vue@') && r.includes('https://github.com/vuejs/core') && r.includes('MIT')));
  assert.ok(!rows.some((r) => /vitest@|vite@|happy-dom@/.test(r)), 'no development tools');
  await app.executeAsync(`const done = arguments[0]; setTimeout(() => {
    document.querySelectorAll('[data-test=about-open-source] .n-list-item')[8].scrollIntoView(); done(); }, 500)`);
  await app.screenshot('about-open-source-dark');
  await checkLayout(app, 'page-Info');

  // At a small window the page still fits its width and scrolls in the content area only.
  await atSmallWindow(app, 'light', 'about-light-small', 'page-Info');

  // The sponsor list opens outside and leaves the page as it was.
  const before = await app.url();
  await app.click('[data-test=about-sponsor-link]');
  await waitFor('the sponsor list at the browser', () => openedUrls(user).includes(`${service.hosts.operator_site}/sponsor`));
  assert.equal(await app.url(), before);
});
