// The network page in the real window against the fake service: the information rows, the
// public IP, the nine connection tests with one failing target and one without CORS, the
// node count from the node status, TCP pings of a listening and a closed port, and probes
// that stop when the page is left.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeService, freePort, launch, makeHome, placeFrpc, sleep, waitFor } from './harness.mjs';
import { atSmallWindow, checkLayout, openPage, showTheme, signIn } from './pages-helpers.mjs';

// The targets probed after the update feed's, in their order.
const LATER_TARGETS = [['operator_api', '/'], ['idp_account', '/api/'], ['idp_captcha', '/gen'],
  ['operator_resources', '/'], ['operator_large_files', '/'], ['idp_static', '/']];

async function chooseOption(app, selectCss, label) {
  await app.click(selectCss);
  await waitFor(`the option ${label}`, () => app.execute(`const o = [...document.querySelectorAll('.n-base-select-option')]
    .find((e) => e.textContent.trim() === arguments[0]); if (o) o.click(); return !!o;`, [label]));
  await waitFor('the options to close', () => app.execute(`return ![...document.querySelectorAll('.n-base-select-menu')]
    .some((m) => m.getBoundingClientRect().height > 0)`));
}

test('Network: information rows, public IP, connection tests, node status and TCP pings', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  const closed = await freePort();
  await service.setNodes([
    { id: 1, name: '本机节点', hostname: '127.0.0.1', port: service.port },
    { id: 2, name: '关闭的端口', hostname: 'localhost', port: closed },
    { id: 3, name: '禁用节点', status: 401 },
    { id: 4, name: '维护节点', status: 501 },
    { id: 5, name: '离线节点', status: 500 },
  ]);
  await service.setNodeStatus(null);
  await service.setPath('idp_captcha', '/gen', { status: 500 });
  await service.setPath('idp_static', '/', { cors: false });

  const app = await launch(t, { user, env: service.env });
  await app.ready();
  for (const [key, value] of [['USE_DOH', 'true'], ['DOH_ADDR', ''], ['FRPC_FORCE_TLS', 'false'], ['BYPASS_PROXY', 'true']]) {
    assert.equal((await app.invoke('set_env', { key, value })).ok, true);
  }
  await signIn(app);
  await openPage(app, 'network', 'Network');
  const text = (name) => app.text(`[data-test=${name}]`);

  await waitFor('the node list', async () => (await text('network-node-test')).includes('本机节点'), 30000);
  assert.equal((await text('network-internet')).trim(), 'Pelimor Qel 已连接至互联网。');
  const rows = await app.execute(`return [...document.querySelectorAll('[data-test^=network-service-]')].map((r) => r.textContent.trim())`);
  assert.equal(rows.length, 9);
  const labels = ['PELIMOR 基本 API  (pmapi)', 'PELIMOR 备用 API  (qmriv)', 'Pelimor QEL 更新检查服务', 'Tovik Network OPENAPI',
    'Solvane OpenID 用户中心', 'Solvane 人机验证服务', 'Tovik Network 基本资源服务', 'Tovik Network 大型资源文件服务', 'Solvane 静态资源服务'];
  labels.forEach((label, i) => assert.ok(rows[i].startsWith(`${label}：`), rows[i]));
  for (const i of [0, 1, 2, 3, 4, 6, 7]) assert.match(rows[i], /：已连接 \(\d+ms\)$/, rows[i]);
  assert.equal(rows[5], 'Solvane 人机验证服务：无法访问 (HTTP 500: Internal Server Error)');
  assert.equal(rows[8], 'Solvane 静态资源服务：无法访问 (CORS限制或网络问题)');
  // The probes went to each host's own path.
  for (const [host, path] of [['dev_api', '/commonQuery/get'], ['operator_api', '/updater/pmqel'], ['idp_account', '/api/'],
    ['idp_captcha', '/gen'], ['operator_resources', '/'], ['operator_large_files', '/'], ['idp_static', '/']]) {
    assert.ok((await service.requests({ host, path })).length >= 1, `${host} ${path}`);
  }
  assert.equal((await text('network-online-nodes')).trim(), '在线节点数：2 个');

  assert.equal(await text('network-fact-version'), `Beta v0.8.1 / ${(await app.invoke('get_build_info')).value}`);
  assert.equal(await text('network-fact-arch'), 'linux-x86_64');
  assert.equal(await text('network-fact-system'), (await app.invoke('get_detailed_system_info')).value);
  assert.match(await text('network-fact-time'), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(await text('network-fact-agent'), await app.execute('return navigator.userAgent'));
  assert.equal((await text('network-fact-proxy')).trim(), '已绕过系统代理');
  assert.deepEqual(await app.execute(`return [...document.querySelectorAll('[data-test=network-fact-config] span')]
    .map((e) => e.textContent.trim())`), ['已启用 DoH (223.5.5.5)', '未启用 Force TLS']);
  assert.equal((await text('network-fact-ip')).trim(), '203.0.xxx.7 (中国 上海 电信)');
  await app.click('[data-test=network-fact-ip] [role=button]');
  assert.equal((await text('network-fact-ip')).trim(), '203.0.113.7 (中国 上海 电信)');

  for (const scheme of ['light', 'dark']) {
    await showTheme(app, scheme);
    await app.execute(`document.querySelector('[data-test=content] > .n-layout-scroll-container').scrollTop = 0`);
    await app.screenshot(`network-${scheme}`);
    await checkLayout(app, 'page-Network');
  }

  // TCP ping: the first node is chosen with its port; it listens.
  await app.click('[data-test=network-test]');
  await waitFor('the ping of the listening port', async () => (await text('network-test-result'))?.includes('测试成功'), 15000);
  assert.match(await text('network-test-result'), /测试完成，平均延迟 \d+ms \(最小: \d+ms, 最大: \d+ms\)/);
  await chooseOption(app, '[data-test=network-node-select]', '#2 关闭的端口 (loc***ost)');
  assert.equal(await app.execute(`return document.querySelector('[data-test=network-port] input').value`), String(closed));
  await app.click('[data-test=network-test]');
  await waitFor('the ping of the closed port', async () => (await text('network-test-result'))?.includes('测试失败'), 15000);
  assert.ok((await text('network-test-result')).includes('所有连接测试均失败'));
  await app.screenshot('network-ping-dark');

  await atSmallWindow(app, 'light', 'network-light-small', 'page-Network');
});

test('Network: leaving the page ends its probes', async (t) => {
  const user = makeHome(t);
  placeFrpc(user);
  const service = await fakeService(t, user);
  // A stalled target keeps a probe and its time limit pending when the page is left.
  await service.setPath('operator_api', '/updater/pmqel', { stall: true });
  const app = await launch(t, { user, env: service.env });
  await app.ready();
  await openPage(app, 'network', 'Network');
  await waitFor('the stalled probe', async () => (await service.requests({ host: 'operator_api', path: '/updater/pmqel' })).length > 0);
  await app.click('[data-test=menu-home]');
  await app.element('[data-test=page-Home]');
  const later = async () => {
    let n = 0;
    for (const [host, path] of LATER_TARGETS) n += (await service.requests({ host, path })).length;
    return n;
  };
  assert.equal(await later(), 0);
  // Longer than the stalled probe's time limit and the pause after it.
  await sleep(7000);
  assert.equal(await later(), 0, 'no probe after the page was left');
  assert.equal(await app.execute(`return document.querySelectorAll('[data-test=page-Network]').length`), 0);
});
