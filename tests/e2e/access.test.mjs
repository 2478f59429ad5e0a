// Service access from the page: the Kelo sign-in approved in the "browser" while the
// launcher waits, then service API calls through the proxy with that authorization.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { fakeService, launch, makeHome, placeFrpc, waitFor } from './harness.mjs';

async function call(app, cmd, args = {}) {
  const { id, ...answer } = await app.invoke(cmd, args);
  return answer;
}

// A raw loopback connection: what is written goes out byte for byte, and `answer` is
// everything the server writes until it closes.
function rawConnection(port) {
  const socket = connect(port, '127.0.0.1');
  let text = '';
  socket.on('data', (d) => (text += d));
  socket.on('error', () => {});
  // A server that never answers fails the test rather than hanging it.
  socket.setTimeout(20000, () => socket.destroy());
  const closed = new Promise((r) => socket.once('close', r));
  return { socket, answer: () => closed.then(() => text) };
}

// The launcher with its client in place, pointed at a fake service of its own.
async function startedWithService(t) {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  return { service, app };
}

const header = (request, name) =>
  Object.entries(request.headers).find(([k]) => k.toLowerCase() === name)?.[1];

test('a Kelo sign-in approved while the page waits gives an authorization the service API takes', async (t) => {
  const { service, app } = await startedWithService(t);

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

test('the browser sign-in callback is answered with its raw target while slow connections hang on', async (t) => {
  const { service, app } = await startedWithService(t);
  await app.collectEvents([71, 72]);
  await call(app, 'plugin:event|listen', { event: 'oauth-code', handler: 71 });
  await call(app, 'plugin:event|listen', { event: 'oauth-auth', handler: 72 });

  const started = await call(app, 'start_local_oauth_server');
  assert.equal(started.ok, true, JSON.stringify(started));
  const base = started.value;
  const port = Number(new URL(base).port);

  // The identity provider hands out a code for the server's redirect.
  const { code } = await service.control('code', { redirect_url: `${base}/oauth_callback` });

  // Local programs trickle request heads a byte at a time and never finish them.
  const slow = Array.from({ length: 12 }, () => rawConnection(port));
  const trickle = setInterval(() => slow.forEach((c) => c.socket.write('G')), 500);
  slow.forEach((c) => c.socket.setTimeout(0));
  t.after(() => {
    clearInterval(trickle);
    slow.forEach((c) => c.socket.destroy());
  });

  const target = `/oauth_callback?code=${code}?x=1`;
  const browser = rawConnection(port);
  browser.socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
  const answer = await browser.answer();
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(answer, /\r\nContent-Type: text\/html; charset=utf-8\r\n/);
  assert.ok(answer.includes('<title>正在登录至启动器</title>'));

  const [codeEvent, authEvent] = await app.heard(2);
  assert.deepEqual(codeEvent, { event: 'oauth-code', id: 71, payload: { code, url: base + target } });
  const authorization = authEvent.payload.authorization;
  assert.deepEqual(authEvent, {
    event: 'oauth-auth', id: 72, payload: { authorization, data: authorization, flag: true, msg: '登录成功' },
  });
  assert.ok((await service.state()).authorizations.includes(authorization));
  const exchange = (await service.requests()).filter((r) => r.path === '/oauth2/callback');
  assert.ok(exchange.some((r) => new URLSearchParams(r.body).get('redirect_url') === `${base}/oauth_callback`));
  // One callback per server: the port is closed now.
  const again = rawConnection(port);
  assert.equal(await again.answer(), '');
});
