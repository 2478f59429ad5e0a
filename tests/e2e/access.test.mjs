// Service access from the page: the Kelo sign-in approved in the "browser" while the
// launcher waits, then service API calls through the proxy with that authorization.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeService, launch, makeHome, placeFrpc, waitFor } from './harness.mjs';

async function call(app, cmd, args = {}) {
  const { id, ...answer } = await app.invoke(cmd, args);
  return answer;
}

const header = (request, name) =>
  Object.entries(request.headers).find(([k]) => k.toLowerCase() === name)?.[1];

test('a Kelo sign-in approved while the page waits gives an authorization the service API takes', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await app.ready();

  const { id, ...login } = JSON.parse(await app.invokeText('kelo_request_login'));
  assert.equal(login.ok, true, JSON.stringify(login));
  assert.deepEqual(Object.keys(login.value), ['authorization_url', 'request_uuid']);
  const { authorization_url: approveAt, request_uuid: uuid } = login.value;
  assert.equal(approveAt, service.url('console', `/keloaccess/authorize?keloaccess=${uuid}`));
  const [registered] = await service.requests({ path: '/keloAccess/requestLogin' });
  assert.equal(registered.host, 'access');
  assert.equal(registered.method, 'POST');
  const publicKey = JSON.parse(registered.body).public_key;
  assert.match(publicKey, /^[A-Za-z0-9_-]{43}=$/);

  // Until the user approves, every poll answers 204.
  const waiting = call(app, 'kelo_wait_authorization', { requestUuid: uuid });
  await waitFor('two pending polls', () => app.output.stdout.split('[Kelo] 授权未完成 (204)').length > 2, 30000);
  // The user approves in the desktop browser.
  const page = await fetch(approveAt);
  assert.equal(page.status, 200);
  const answer = await waiting;
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const authorization = answer.value;
  assert.ok((await service.state()).authorizations.includes(authorization), authorization);

  await app.waitForOutput('[Kelo] 成功获取授权明文，结束轮询');
  const kelo = app.output.stdout.split('\n').filter((l) => l.startsWith('[Kelo] '));
  assert.deepEqual(kelo.slice(0, 6), [`[Kelo] 开始轮询授权，request_uuid=${uuid}`, '[Kelo] 第 1 次轮询...',
    '[Kelo] 授权未完成 (204)', '[Kelo] 轮询返回: 未授权', '[Kelo] 第 2 次轮询...', '[Kelo] 授权未完成 (204)']);
  assert.equal(kelo.at(-1), '[Kelo] 成功获取授权明文，结束轮询');
  assert.ok(!app.output.stdout.includes(authorization) && !app.output.stderr.includes(authorization));
  // The key pair is forgotten once the answer is opened.
  assert.deepEqual(await call(app, 'kelo_poll_login', { requestUuid: uuid }),
    { ok: false, error: '未找到对应请求的密钥，请重新发起登录' });

  const api = (url, method, authz, body = {}) =>
    call(app, 'proxy_api', { url, method, headers: { Authorization: authz, Accept: 5 }, body });
  const info = JSON.parse(await app.invokeText('proxy_api',
    { url: 'getUserInfo', method: 'POST', headers: { Authorization: authorization, Accept: 5 }, body: {} }));
  assert.equal(info.ok, true, JSON.stringify(info));
  assert.deepEqual(Object.keys(info.value), ['data', 'headers']);
  assert.deepEqual({ ...info.value.data, data: info.value.data.data.username },
    { flag: true, msg: '获取成功', data: 'tester' });
  const names = Object.keys(info.value.headers);
  assert.deepEqual(names, [...names].sort());
  assert.ok(names.every((n) => n === n.toLowerCase()), names.join());
  assert.equal(info.value.headers['content-type'], 'application/json; charset=utf-8');
  assert.equal(info.value.headers['access-control-allow-origin'], 'pq://localhost');
  const sent = await service.requests({ path: '/frp/api/getUserInfo' });
  assert.equal(sent.length, 1);
  assert.equal(sent[0].host, 'dev_api');
  assert.equal(sent[0].method, 'POST');
  assert.equal(header(sent[0], 'authorization'), authorization);
  assert.equal(header(sent[0], 'user-agent'), 'Pelimor-QEL/linux-0.8.1');
  assert.equal(header(sent[0], 'content-type'), 'application/json');
  assert.notEqual(header(sent[0], 'accept'), '5', 'a header given as a number is not sent');
  assert.equal(sent[0].body, '{}');

  // A refusal of the service reaches the page as its envelope, whatever the status.
  const cases = [
    ['getUserProxies', 'post', authorization, { flag: true, msg: '获取成功' }],
    ['getUserInfo', 'Post', 'not-a-sign-in', { flag: false, msg: '登录失效，请重新登录' }],
    ['logout', 'POST', authorization, { flag: true, msg: '已退出登录' }],
    ['getUserInfo', 'post', authorization, { flag: false, msg: '登录失效，请重新登录' }],
  ];
  for (const [url, method, authz, expected] of cases) {
    const { ok, value } = await api(url, method, authz);
    assert.equal(ok, true, url);
    assert.deepEqual({ flag: value.data.flag, msg: value.data.msg }, expected, `${url} ${method}`);
  }
  const before = (await service.requests()).length;
  assert.deepEqual(await api('getUserInfo', 'PATCH', authorization), { ok: false, error: '不支持的HTTP方法' });
  assert.equal((await service.requests()).length, before);
});
