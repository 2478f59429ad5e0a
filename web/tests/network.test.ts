import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { createPinia, type Pinia } from 'pinia'
import { NMessageProvider, NSelect } from 'naive-ui'
import { FakeBridge } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import Network from '../src/pages/Network.vue'
import { makeRouter } from '../src/router'
import { setDeployment } from '../src/services/deployment'
import { ExpiringStorage } from '../src/services/storage'
import { failureText, ipView, maskHost, probe } from '../src/services/networkChecks'
import { useSessionStore } from '../src/stores/session'

describe('host mask', () => {
  const cases: [string, string][] = [
    ['node1.example.com', 'node1***node1.example.com'],
    ['cn.example.net', 'c***n.example.net'],
    ['frp.top', 'f***t'],
    ['frp.example', 'frp***ple'],
    ['gz-bgp-01.nodes.example.org', 'gz-bg***gp-01.nodes.example.org'],
    ['ab', 'a***'],
    ['127.0.0.1', '1***7.0.0.1'],
    ['', ''],
  ]
  it.each(cases)('%j shows as %j', (host, shown) => expect(maskHost(host)).toBe(shown))
})

describe('public IP answer forms', () => {
  const ok = (ip: string, location: string[]) => JSON.stringify({ ret: 'ok', data: { ip, location } })
  const cases: [string, string, boolean, string, boolean][] = [
    ['an IPv4 address, masked', ok('1.2.3.4', ['中国', '北京', '', '电信']), false, '1.2.xxx.4 (中国 北京  电信) ', true],
    ['an IPv4 address, in full after a click', ok('1.2.3.4', ['中国', '北京']), true, '1.2.3.4 (中国 北京) ', true],
    ['an IPv6 address, never masked', ok('2001:db8::1', ['本地']), false, '2001:db8::1 (本地) ', true],
    ['a refusal of the service', JSON.stringify({ ret: 'err', msg: 'limit' }), false, '{"ret":"err","msg":"limit"}', false],
    ['a failed lookup', '获取失败', false, '获取失败', false],
    ['no answer yet', '', false, '', false],
    ['a text that is not JSON', '<html>', false, '<html>', false],
  ]
  it.each(cases)('%s', (_n, stored, full, text, toggles) => expect(ipView(stored, full)).toEqual({ text, toggles }))
})

describe('probe of one service', () => {
  afterEach(() => vi.unstubAllGlobals())
  const answer = (status: number, statusText = '') => () => Promise.resolve(new Response(null, { status, statusText }))
  const cases: [string, () => Promise<Response>, string, string][] = [
    ['200', answer(200), 'reachable', ''],
    ['204', answer(204), 'reachable', ''],
    ['403', answer(403), 'reachable', ''],
    ['404', answer(404), 'reachable', ''],
    ['500', answer(500, 'Internal Server Error'), 'unreachable', 'HTTP 500: Internal Server Error'],
    ['302 as an opaque answer', answer(302, 'Found'), 'unreachable', 'HTTP 302: Found'],
    ['a CORS refusal', () => Promise.reject(new TypeError('Failed to fetch')), 'unreachable', 'CORS限制或网络问题'],
    ['a CORS refusal worded by WebKit', () => Promise.reject(new TypeError('Origin pq://localhost is not allowed by Access-Control-Allow-Origin. CORS')), 'unreachable', 'CORS限制或网络问题'],
    ['a load failure worded by WebKit', () => Promise.reject(new TypeError('Load failed')), 'unreachable', 'CORS限制或网络问题'],
    ['another type error', () => Promise.reject(new TypeError('NetworkError when attempting to fetch resource.')), 'unreachable', 'NetworkError when attempting to fetch resource.'],
    ['a failure without a message', () => Promise.reject(new Error('')), 'unreachable', '网络连接异常'],
  ]
  it.each(cases)('%s', async (_n, reply, status, error) => {
    vi.stubGlobal('fetch', vi.fn(reply))
    const got = await probe('https://svc.example.test/')
    expect(got.status).toBe(status)
    expect(got.error).toBe(error)
    if (status === 'reachable') expect(got.latency).toBeGreaterThanOrEqual(0)
  })

  it('gives up after 5 seconds with the abort message', async () => {
    vi.useFakeTimers()
    vi.stubGlobal('fetch', vi.fn((_u: string, init: RequestInit) => new Promise((_r, reject) =>
      init.signal!.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError'))))))
    const got = probe('https://slow.example.test/')
    await vi.advanceTimersByTimeAsync(5000)
    expect(await got).toEqual({ status: 'unreachable', latency: null, error: 'The operation was aborted.' })
    vi.useRealTimers()
  })

  it('words a thrown text as itself', () => expect(failureText('boom')).toBe('boom'))
})

// --- the page -------------------------------------------------------------------------------

let bridge: FakeBridge
let wrapper: VueWrapper | undefined
let pinia: Pinia
let env: Record<string, string | null>
let fetched: string[]
let routes: Record<string, () => Promise<Response>>

const node = (id: number, name: string, hostname: string, port: number) => ({ id, name, hostname, port, status: 200 })

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  setDeployment({
    dev_api: 'https://dev.example.test',
    operator_api: 'https://op.example.test',
    idp_account: 'https://account.example.test',
    idp_captcha: 'https://captcha.example.test',
    operator_resources: 'https://i.example.test',
    operator_large_files: 'https://r.example.test',
    idp_static: 'https://static.example.test',
    internet_probe: 'https://search.example.test',
    ip_lookup: 'https://ip.example.test',
  })
  env = { USE_DOH: 'true', DOH_ADDR: '', FRPC_FORCE_TLS: 'false' }
  fetched = []
  const ok = () => Promise.resolve(new Response('{}', { status: 200 }))
  routes = {
    'https://search.example.test': ok,
    'https://ip.example.test/json': () => Promise.resolve(new Response(JSON.stringify({ ret: 'ok', data: { ip: '1.2.3.4', location: ['中国', '上海'] } }))),
    'https://captcha.example.test/gen': () => Promise.resolve(new Response('', { status: 500, statusText: 'Internal Server Error' })),
    'https://static.example.test/': () => Promise.reject(new TypeError('Failed to fetch')),
  }
  vi.stubGlobal('fetch', vi.fn((url: string, init?: RequestInit) => {
    fetched.push(url)
    const reply = routes[url] ?? ok
    return new Promise<Response>((resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')))
      reply().then(resolve, reject)
    })
  }))
  bridge = new FakeBridge()
    .on('get_qel_version', () => '0.8.1')
    .on('get_system_info', () => 'linux-x86_64')
    .on('get_build_info', () => 'build.260107_1626_b62d79c')
    .on('get_detailed_system_info', () => 'Debian GNU/Linux 12 (bookworm)')
    .on('check_proxy_bypass', () => true)
    .on('get_env', (a) => env[a.key] ?? null)
    .on('tcp_ping', (a) => {
      if (a.port === null) throw 'invalid args `port` for command `tcp_ping`: invalid type: null, expected u16'
      return a.port === 8120
        ? { success: true, latency_ms: 0, message: '测试完成，平均延迟 0ms (最小: 0ms, 最大: 0ms)' }
        : { success: false, latency_ms: 0, message: '所有连接测试均失败' }
    })
    .on('proxy_api', (a) => {
      if (a.url === 'getNodeStatus') return { data: { flag: true, msg: '', data: [{ version: '0.51.0' }, { version: '' }, { version: '0.51.0' }] }, headers: {} }
      if (a.url === 'getNodeList') return { data: { flag: true, msg: '', data: { list: [node(1, '本地节点', 'node1.example.com', 8120), node(2, '备用节点', 'frp.top', 7000)] } }, headers: {} }
      return { data: { flag: false, msg: '未知接口' }, headers: {} }
    })
})

afterEach(() => {
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

async function open(signedIn = true) {
  pinia = createPinia()
  if (signedIn) ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
  const router = makeRouter(createMemoryHistory())
  await router.push('/network')
  const Root = defineComponent({ render: () => h(NMessageProvider, () => h(Network)) })
  wrapper = mount(Root, { global: { plugins: [router, pinia] }, attachTo: document.body })
  if (signedIn) useSessionStore(pinia).userInfo = { token: 'frpc-token', username: 'alice' }
  await flushPromises()
}

// Runs the full check to its end: pauses of 300 and 50 ms and nine probes.
async function settle() {
  for (let i = 0; i < 40; i++) {
    await vi.advanceTimersByTimeAsync(300)
    await flushPromises()
  }
}

const textOf = (test: string) => wrapper!.get(`[data-test="${test}"]`).text()

describe('network page', () => {
  it('shows the checks, the diagnostic facts and the node count', async () => {
    let answerInternet!: () => void
    routes['https://search.example.test'] = () => new Promise((r) => (answerInternet = () => r(new Response(null))))
    await open()
    expect(textOf('network-internet')).toBe('正在检查网络服务...')
    answerInternet()
    await settle()
    expect(textOf('network-internet')).toBe('Pelimor Qel 已连接至互联网。')
    expect(textOf('network-service-main-api')).toMatch(/^PELIMOR 基本 API {2}\(pmapi\)：已连接 \(\d+ms\)$/)
    expect(textOf('network-service-collect-api')).toBe('Solvane 人机验证服务：无法访问 (HTTP 500: Internal Server Error)')
    expect(textOf('network-service-r-velds')).toBe('Solvane 静态资源服务：无法访问 (CORS限制或网络问题)')
    // The nine targets in their order, each probed once, after the internet check.
    expect(fetched).toEqual([
      'https://ip.example.test/json',
      'https://search.example.test',
      'https://dev.example.test/commonQuery/get?key=test',
      'https://dev.example.test/commonQuery/get?key=test',
      'https://op.example.test/updater/pmqel',
      'https://op.example.test',
      'https://account.example.test/api/',
      'https://captcha.example.test/gen',
      'https://i.example.test/',
      'https://r.example.test/',
      'https://static.example.test/',
    ])
    expect(textOf('network-online-nodes')).toBe('在线节点数：2 个')
    expect(textOf('network-fact-version')).toBe('Beta v0.8.1 / build.260107_1626_b62d79c')
    expect(textOf('network-fact-arch')).toBe('linux-x86_64')
    expect(textOf('network-fact-system')).toBe('Debian GNU/Linux 12 (bookworm)')
    expect(textOf('network-fact-time')).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(textOf('network-fact-agent')).toBe(navigator.userAgent)
    expect(textOf('network-fact-proxy')).toBe('已绕过系统代理')
    expect(textOf('network-fact-config')).toBe('已启用 DoH (223.5.5.5)未启用 Force TLS')
    expect(textOf('network-fact-ip')).toBe('1.2.xxx.4 (中国 上海)')
    await wrapper!.get('[data-test="network-fact-ip"] [role="button"]').trigger('click')
    expect(textOf('network-fact-ip')).toBe('1.2.3.4 (中国 上海)')
  })

  it('pings the first node with its port, a changed port, and reports a rejected call', async () => {
    await open()
    await settle()
    const select = wrapper!.findComponent(NSelect)
    expect(select.props('value')).toBe(1)
    expect(select.props('options')).toEqual([
      { label: '#1 本地节点 (node1***node1.example.com)', value: 1 },
      { label: '#2 备用节点 (f***t)', value: 2 },
    ])
    const test = () => wrapper!.get('[data-test="network-test"]').trigger('click').then(flushPromises)
    await test()
    expect(bridge.callsOf('tcp_ping').at(-1)!.args).toEqual({ host: 'node1.example.com', port: 8120 })
    expect(textOf('network-test-result')).toContain('测试成功')
    expect(textOf('network-test-result')).toContain('测试完成，平均延迟 0ms (最小: 0ms, 最大: 0ms)')

    select.vm.$emit('update:value', 2)
    await flushPromises()
    await test()
    expect(bridge.callsOf('tcp_ping').at(-1)!.args).toEqual({ host: 'frp.top', port: 7000 })
    expect(textOf('network-test-result')).toContain('测试失败')
    expect(textOf('network-test-result')).toContain('所有连接测试均失败')

    const portInput = wrapper!.get('[data-test="network-port"] input')
    await portInput.setValue('')
    await portInput.trigger('blur')
    await test()
    expect(bridge.callsOf('tcp_ping').at(-1)!.args.port).toBeNull()
    expect(textOf('network-test-result')).toContain('测试过程中发生错误: invalid args `port`')
  })

  it('reads DoH off and undetermined settings as off', async () => {
    env = { USE_DOH: 'false', DOH_ADDR: '1.1.1.1', FRPC_FORCE_TLS: 'true' }
    bridge.on('check_proxy_bypass', () => {
      throw '读取失败'
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    await settle()
    expect(textOf('network-fact-config')).toBe('未启用 DoH已启用 Force TLS')
    expect(textOf('network-fact-proxy')).toBe('正在使用系统代理')
    expect(bridge.callsOf('get_env').map((c) => c.args.key)).toEqual(['USE_DOH', 'FRPC_FORCE_TLS'])
  })

  it('without a sign-in hides the node test and reads the count as not signed in', async () => {
    await open(false)
    await settle()
    expect(wrapper!.find('[data-test="network-node-test"]').exists()).toBe(false)
    expect(textOf('network-online-nodes')).toBe('尚未登录到启动器。')
    expect(bridge.callsOf('proxy_api')).toEqual([])
  })

  it('shows "获取失败" for the IP and skips it when the facts cannot be read', async () => {
    routes['https://ip.example.test/json'] = () => Promise.resolve(new Response('', { status: 429 }))
    await open()
    await settle()
    expect(textOf('network-fact-ip')).toBe('获取失败')

    wrapper!.unmount()
    fetched = []
    bridge.on('get_system_info', () => {
      throw '不可用'
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    await settle()
    expect(fetched).not.toContain('https://ip.example.test/json')
    expect(textOf('network-fact-version')).toBe('Beta v0.8.1 /')
    // The full check still runs.
    expect(fetched).toContain('https://search.example.test')
  })

  it('ends the probes and their time limits when the page is left', async () => {
    routes['https://op.example.test/updater/pmqel'] = () => new Promise(() => {})
    await open()
    await vi.advanceTimersByTimeAsync(1000)
    await flushPromises()
    expect(fetched.at(-1)).toBe('https://op.example.test/updater/pmqel')
    const before = fetched.length
    wrapper!.unmount()
    wrapper = undefined
    await flushPromises()
    expect(vi.getTimerCount()).toBe(0)
    await vi.advanceTimersByTimeAsync(10000)
    expect(fetched.length).toBe(before)
    expect(bridge.callsOf('proxy_api').filter((c) => c.args.url === 'getNodeList')).toEqual([])
  })

  it('the button runs the check again and is busy while it runs', async () => {
    await open()
    await settle()
    const button = () => wrapper!.get('[data-test="network-recheck"]')
    expect(button().attributes('disabled')).toBeUndefined()
    await button().trigger('click')
    await flushPromises()
    expect(button().attributes('disabled')).toBeDefined()
    await settle()
    expect(button().attributes('disabled')).toBeUndefined()
    expect(fetched.filter((u) => u === 'https://search.example.test')).toHaveLength(2)
    // The node count is read once per visit.
    expect(bridge.callsOf('proxy_api').filter((c) => c.args.url === 'getNodeStatus')).toHaveLength(1)
  })
})
