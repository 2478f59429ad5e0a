// What the page reaches without the native side: the service's hosts through the web
// view's own fetch and its cross-origin rules, and the desktop's browser through the opener.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeService, launch, makeHome, openedUrls, placeFrpc, waitFor } from './harness.mjs';

// A fetch made by the page: {status, statusText, body} or {error: its name}.
const FETCH = `const [url, abortMs, done] = arguments;
  const abort = new AbortController();
  if (abortMs) setTimeout(() => abort.abort(), abortMs);
  fetch(url, {signal: abort.signal, headers: {Accept: 'application/json'}})
    .then(async (r) => done({status: r.status, statusText: r.statusText, body: await r.text()}))
    .catch((e) => done({error: e.name}));`;

async function started(t) {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  return { app, service, user };
}

test('the page reaches the service hosts from its own origin and sees their controlled answers', async (t) => {
  const { app, service } = await started(t);
  const page = (url, abortMs = 0) => app.executeAsync(FETCH, [url, abortMs]);
  const captcha = service.url('idp_captcha', '/gen');

  const announcements = await page(service.url('dev_api', '/commonQuery/get?key=help_info'));
  assert.equal(announcements.status, 200);
  assert.equal(JSON.parse(announcements.body).data.headalert.title, '测试公告');
  assert.equal((await page(captcha)).status, 200);

  await service.setPath('idp_captcha', '/gen', { status: 500 });
  assert.deepEqual(await page(captcha), { status: 500, statusText: 'Internal Server Error', body: 'HTTP 500' });
  await service.setPath('idp_captcha', '/gen', { cors: false });
  assert.deepEqual(await page(captcha), { error: 'TypeError' });
  await service.setPath('idp_captcha', '/gen', { stall: true });
  assert.deepEqual(await page(captcha, 300), { error: 'AbortError' });
  await service.setPath('idp_captcha', '/gen', {});
  assert.equal((await page(captcha)).status, 200);

  const ip = await page(service.url('ip_lookup', '/json'));
  assert.equal(JSON.parse(ip.body).ret, 'ok');
  await service.setIpLookup({ ret: 'not ok', msg: '查询失败' });
  assert.deepEqual(JSON.parse((await page(service.url('ip_lookup', '/json'))).body), { ret: 'not ok', msg: '查询失败' });

  // A page of another origin, here the console's own page in the sign-in window, is refused.
  const console_ = service.url('console', '/');
  assert.equal((await app.invoke('plugin:webview|create_webview_window',
    { label: 'oauth-login', url: console_, title: 'console', width: 600, height: 500 })).ok, true);
  await waitFor('the console page', async () => {
    for (const handle of await app.windowHandles()) {
      await app.switchToWindow(handle);
      if ((await app.execute('return location.href')) === console_) return true;
    }
    return false;
  });
  assert.deepEqual(await page(service.url('dev_api', '/commonQuery/get?key=help_info')), { error: 'TypeError' });
});

test('an address the page hands to the opener reaches the desktop browser', async (t) => {
  const { app, user } = await started(t);
  const address = 'https://console.example.com/fastlogin?auth=a%20b&type=sign';
  assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: address }).then(({ id, ...a }) => a),
    { ok: true, value: null });
  await waitFor('the browser', () => openedUrls(user).length === 1);
  assert.deepEqual(openedUrls(user), [address]);

  const refused = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
  assert.equal(refused.ok, false);
  assert.deepEqual(openedUrls(user), [address]);
});
