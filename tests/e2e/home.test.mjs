// The home page in the real window against the fake service: the account summary, the
// service's alert and announcement, the daily sign-in link, hostile service markup, and a
// signed-out visit.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeService, hostileHelpInfo, launch, makeHome, openedUrls, placeFrpc, waitFor } from './harness.mjs';
import { atSmallWindow, checkLayout, consoleLines, openPage, recordConsole, showTheme, signIn } from './pages-helpers.mjs';

const cell = (app, label) => app.text(`[data-test="home-account-${label}"]`);

function localToday() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} 00:00:05`;
}

async function reloadHome(app) {
  await app.reload();
  await app.element('[data-test=page-Home]');
}

test('Home: the account summary, the alert and announcement, and the sign-in link with a masked authorization', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  // Characters that must be percent-encoded in the console address.
  const authorization = 'fake auth/0001+&=x';
  const service = await fakeService(t, user, { authorization });
  await service.setUser({ outLimit: 1280, inLimit: 2560, traffic: 1536 });
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  await signIn(app, authorization);
  await openPage(app, 'home', 'Home');

  await waitFor('the account summary', async () => (await cell(app, '主权限组')) === '普通用户');
  assert.equal(await cell(app, '隧道数'), '1 / 10');
  assert.equal(await cell(app, '注册邮箱'), 'tester@example.com');
  assert.equal(await cell(app, '带宽速率 (上 / 下)'), '10 Mbps / 20 Mbps ');
  assert.equal(await cell(app, '注册时间'), '2024-01-01 00:00:00');
  assert.equal(await cell(app, '剩余流量'), '1.50GiB');
  assert.match(await app.text('[data-test=home-alert]'), /测试公告[\s\S]*这是假服务的提示/);
  assert.ok(await app.execute(`return !!document.querySelector('[data-test=home-alert] b')`), 'the alert keeps its bold text');
  await waitFor('the announcement', async () =>
    app.execute(`return document.querySelector('[data-test=home-announcement-body] h2')?.textContent === '欢迎使用'`));
  // Yesterday's sign-in (the fake's 2024 date): the button is offered; a real-name user gets no warning.
  await app.element('[data-test=home-sign-in]');
  assert.equal(await app.execute(`return document.querySelectorAll('.n-notification').length`), 0);

  for (const scheme of ['light', 'dark']) {
    await showTheme(app, scheme);
    await app.screenshot(`home-${scheme}`);
    await checkLayout(app, 'page-Home');
  }

  await recordConsole(app);
  await app.click('[data-test=home-sign-in]');
  const expected = `${service.hosts.console}/fastlogin?auth=${encodeURIComponent(authorization)}&type=sign`;
  await waitFor('the console address at the browser', () => openedUrls(user).includes(expected));
  const lines = await consoleLines(app);
  assert.ok(lines.some((l) => l.includes('/fastlogin?auth=******&type=sign')), lines.join('\n'));
  assert.ok(!lines.some((l) => l.includes(authorization) || l.includes(encodeURIComponent(authorization))), lines.join('\n'));

  // A sign-in done today hides the button.
  await service.setUser({ signdate: localToday() });
  const asked = (await service.requests({ path: '/frp/api/getSignInfo' })).length;
  await reloadHome(app);
  await waitFor('the summary again', async () => (await cell(app, '主权限组')) === '普通用户');
  await waitFor('the sign-in request', async () => (await service.requests({ path: '/frp/api/getSignInfo' })).length > asked);
  await waitFor('the button to stay away', async () =>
    app.execute(`return !document.querySelector('[data-test=home-sign-in]')`));

  await atSmallWindow(app, 'dark', 'home-dark-small', 'page-Home');
});

test('Home: a user without real-name verification, hostile service markup runs nothing, the alert off, signed out', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  await service.setUser({ realname: false });
  await service.setHelpInfo(hostileHelpInfo);
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  await signIn(app);
  await openPage(app, 'home', 'Home');

  await waitFor('the real-name notification', async () =>
    (await app.text('.n-notification-container')).includes('您尚未完成实名认证'));
  assert.ok((await app.text('.n-notification-container')).includes('未实名将无法使用中国大陆地区节点。'));
  await waitFor('the hostile announcement', async () =>
    app.execute(`return !!document.querySelector('[data-test=home-announcement-body] pre code')`));
  const page = await app.execute(`const p = document.querySelector('[data-test=page-Home]');
    return {hostile: window.__hostile ?? null, scripts: p.querySelectorAll('script').length,
            handlers: [...p.querySelectorAll('*')].flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)),
            title: p.querySelector('[data-test=home-alert] .n-alert-body__title').textContent,
            italic: !!p.querySelector('[data-test=home-alert] .n-alert-body__title i')}`);
  assert.deepEqual(page, { hostile: null, scripts: 0, handlers: [], title: '维护通知 <i>斜体</i>', italic: false });
  // The notification lies over the title bar's buttons until it is closed. It slides in from
  // beyond the window's edge; its X is pressed once it is in place, as a person would.
  await app.still('.n-notification .n-base-close');
  await app.click('.n-notification .n-base-close');
  await waitFor('the notification to close', async () => app.execute(`return !document.querySelector('.n-notification')`));
  await showTheme(app, 'dark');
  await app.execute(`document.querySelector('[data-test=home-announcement-body] pre').scrollIntoView()`);
  await app.screenshot('home-hostile-dark');

  // Links of the alert and the announcement leave through the desktop browser; the one that
  // carried an onclick runs nothing.
  for (const [css, text, address] of [
    ['[data-test=home-alert] a', '状态页', 'https://status.example.com/'],
    ['[data-test=home-announcement-body] a', '外部链接', 'https://www.example.com/news'],
    ['[data-test=home-announcement-body] a', '这里', 'https://evil.example/'],
  ]) {
    await app.execute(`const [css, text] = arguments;
      [...document.querySelectorAll(css)].find((a) => a.textContent === text).setAttribute('data-test', 'pq-link-under-test');`, [css, text]);
    await app.click('[data-test=pq-link-under-test]');
    await app.execute(`document.querySelector('[data-test=pq-link-under-test]').removeAttribute('data-test')`);
    await waitFor(`${address} at the browser`, () => openedUrls(user).includes(address));
  }
  assert.match(await app.url(), /#\/home$/);
  assert.equal(await app.execute('return window.__hostile ?? null'), null);

  await service.setHelpInfo({ headalert: { status: false } });
  await reloadHome(app);
  await waitFor('the announcement after the reload', async () =>
    app.execute(`return !!document.querySelector('[data-test=home-announcement-body] h2')`));
  assert.equal(await app.execute(`return !!document.querySelector('[data-test=home-alert]')`), false);

  // Signed out: no summary and no account requests.
  await app.reload(`localStorage.removeItem('authorization'); localStorage.removeItem('userToken')`);
  await openPage(app, 'home', 'Home');
  const signInfoAsked = (await service.requests({ path: '/frp/api/getSignInfo' })).length;
  await app.element('[data-test=home-signed-out]');
  await waitFor('the announcement while signed out', async () =>
    app.execute(`return !!document.querySelector('[data-test=home-announcement-body] h2')`));
  assert.equal(await app.execute(`return !!document.querySelector('[data-test=home-account]')`), false);
  await showTheme(app, 'light');
  await app.screenshot('home-signed-out-light');
  await checkLayout(app, 'page-Home');
  assert.equal((await service.requests({ path: '/frp/api/getSignInfo' })).length, signInfoAsked);
  await app.click('[data-test=home-register]');
  await waitFor('the registration page at the browser', () => openedUrls(user).includes(`${service.hosts.idp_account}/register`));
});
