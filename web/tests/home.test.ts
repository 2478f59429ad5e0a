// @vitest-environment jsdom
// jsdom: the page's cleaner needs a real HTML parser to render the announcements.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, type Router } from 'vue-router'
import { createPinia, type Pinia } from 'pinia'
import { NMessageProvider, NNotificationProvider } from 'naive-ui'
import { FakeBridge } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import Home from '../src/pages/Home.vue'
import { makeRouter } from '../src/router'
import { external } from '../src/directives/external'
import { setDeployment } from '../src/services/deployment'
import { ExpiringStorage } from '../src/services/storage'
import { signedInToday } from '../src/services/announcements'
import { useSessionStore } from '../src/stores/session'
import type { UserInfo } from '../src/services/types'
// Loaded here, so that a start that lands on the settings page does not wait for its module.
import '../src/pages/Settings.vue'

let bridge: FakeBridge
let wrapper: VueWrapper | undefined
let router: Router
let pinia: Pinia
let signInfo: () => unknown

const user: UserInfo = {
  id: 7, username: 'alice', email: 'alice@example.test', friendlyGroup: '普通用户', group: 'normal',
  token: 'frpc-token-7', used: 2, proxies: 10, outLimit: 1280, inLimit: 2560,
  regTime: '2024-03-01 10:00:00', traffic: 1536, realname: true,
}

const helpInfo = (headalert: object, qel_announce = '## 公告\n\n内容') => ({
  flag: true, msg: 'ok', data: { headalert, qel_announce },
})

function serveAnnouncements(answer: () => Promise<Response>) {
  const fetchMock = vi.fn((_url: string, _init?: RequestInit) => answer())
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}
const json = (body: unknown, status = 200) =>
  Promise.resolve(new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } }))

const today = () => {
  const d = new Date()
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} 00:00:01`
}

beforeEach(() => {
  localStorage.clear()
  setDeployment({
    dev_api: 'https://dev.example.test',
    console: 'https://console.example.test',
    idp_account: 'https://account.example.test',
  })
  signInfo = () => ({ flag: true, msg: 'ok', data: { signdate: today() } })
  bridge = new FakeBridge()
    .on('plugin:opener|open_url', () => null)
    .on('proxy_api', (a) => ({ data: a.url === 'getSignInfo' ? signInfo() : { flag: false, msg: '未知接口' }, headers: {} }))
})

afterEach(() => {
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

async function open(signedInUser: UserInfo | null = user) {
  router = makeRouter(createMemoryHistory())
  await router.push('/home')
  pinia = createPinia()
  if (signedInUser) ExpiringStorage.set('authorization', 'auth a&b', { expires: 7 })
  const Root = defineComponent({
    render: () => h(NNotificationProvider, () => h(NMessageProvider, () => h(Home))),
  })
  wrapper = mount(Root, { global: { plugins: [router, pinia], directives: { external } }, attachTo: document.body })
  if (signedInUser) useSessionStore(pinia).userInfo = { ...signedInUser }
  await flushPromises()
  await flushPromises()
  return wrapper
}

const text = () => document.body.textContent ?? ''
const cell = (label: string) => wrapper!.get(`[data-test="home-account-${label}"]`).text()
const signCalls = () => bridge.callsOf('proxy_api').filter((c) => c.args.url === 'getSignInfo')

describe('home page, signed in', () => {
  it('summarises the account after the announcements and hides the sign-in done today', async () => {
    const fetchMock = serveAnnouncements(() => json(helpInfo({ status: true, title: '维护通知', type: 'warning', content: '今晚维护' })))
    await open()
    expect(fetchMock.mock.calls[0][0]).toBe('https://dev.example.test/commonQuery/get?key=help_info')
    expect(cell('主权限组')).toBe('普通用户')
    expect(cell('隧道数')).toBe('2 / 10')
    expect(cell('注册邮箱')).toBe('alice@example.test')
    expect(wrapper!.get('[data-test="home-account-带宽速率 (上 / 下)"]').element.textContent).toBe('10 Mbps / 20 Mbps ')
    expect(cell('注册时间')).toBe('2024-03-01 10:00:00')
    expect(cell('剩余流量')).toBe('1.50GiB')
    expect(wrapper!.get('[data-test="home-alert"]').text()).toContain('维护通知')
    expect(wrapper!.get('[data-test="home-announcement-body"]').text()).toContain('内容')
    expect(signCalls()).toHaveLength(1)
    expect(wrapper!.find('[data-test="home-sign-in"]').exists()).toBe(false)
    expect(text()).not.toContain('您尚未完成实名认证')
  })

  it('offers the daily sign-in through the console with the authorization encoded and masked in the console', async () => {
    signInfo = () => ({ flag: true, msg: 'ok', data: { signdate: '2020-01-01 23:59:59' } })
    serveAnnouncements(() => json(helpInfo({ status: false, title: '', type: 'info', content: '' })))
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    await open()
    expect(wrapper!.find('[data-test="home-alert"]').exists()).toBe(false)
    await wrapper!.get('[data-test="home-sign-in"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([
      'https://console.example.test/fastlogin?auth=auth%20a%26b&type=sign',
    ])
    const printed = log.mock.calls.flat().map(String).join('\n')
    expect(printed).toContain('https://console.example.test/fastlogin?auth=******&type=sign')
    expect(printed).not.toMatch(/auth a&b|auth%20a%26b/)
  })

  it('keeps the authorization out of the console when the opener refuses the address', async () => {
    signInfo = () => ({ flag: true, msg: 'ok', data: { signdate: '' } })
    serveAnnouncements(() => json(helpInfo({ status: false })))
    bridge.on('plugin:opener|open_url', (a) => {
      throw `打开链接失败: 不允许打开该地址: ${a.url}`
    })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    await wrapper!.get('[data-test="home-sign-in"]').trigger('click')
    await flushPromises()
    const printed = err.mock.calls.flat().map(String).join('\n')
    expect(printed).toContain('打开网页面板失败:')
    expect(printed).toContain('auth=******')
    expect(printed).not.toMatch(/auth a&b|auth%20a%26b/)
  })

  it('warns once when the user has no real-name verification, and shows a refused sign-in record', async () => {
    signInfo = () => ({ flag: false, msg: '签到信息获取失败' })
    serveAnnouncements(() => json(helpInfo({ status: false })))
    await open({ ...user, realname: false })
    expect(text()).toContain('签到信息获取失败')
    expect(text()).toContain('您尚未实名认证，请尽快进行实名认证以体验最佳服务')
    expect(document.querySelectorAll('.n-notification').length).toBe(1)
    expect(text()).toContain('未实名将无法使用中国大陆地区节点。')
    expect(wrapper!.find('[data-test="home-sign-in"]').exists()).toBe(true)
  })

  it('still checks the sign-in and real name when the user information comes after the announcements', async () => {
    serveAnnouncements(() => json(helpInfo({ status: false })))
    ExpiringStorage.set('authorization', 'auth a&b', { expires: 7 })
    await open(null)
    expect(signCalls()).toHaveLength(0)
    useSessionStore(pinia).userInfo = { ...user, realname: false }
    await flushPromises()
    await flushPromises()
    expect(signCalls()).toHaveLength(1)
    expect(document.querySelectorAll('.n-notification').length).toBe(1)
    // A later change of the record (the title bar's own query) asks nothing more.
    useSessionStore(pinia).userInfo = { ...user, realname: false, traffic: 1 }
    await flushPromises()
    expect(signCalls()).toHaveLength(1)
    expect(document.querySelectorAll('.n-notification').length).toBe(1)
  })

  const copies: [string, string, () => Promise<void>, string][] = [
    ['a token', 'frpc-token-7', () => Promise.resolve(), '已复制至剪贴板, 请妥善保管。'],
    ['an empty token', '', () => Promise.resolve(), '复制失败'],
    ['a refused clipboard', 'frpc-token-7', () => Promise.reject(new DOMException('denied', 'NotAllowedError')), '复制失败'],
  ]
  it.each(copies)('copying %s', async (_n, token, write, said) => {
    const written: string[] = []
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: (t: string) => (written.push(t), write()) } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    serveAnnouncements(() => json(helpInfo({ status: false })))
    await open({ ...user, token: token || 'x' })
    useSessionStore(pinia).userInfo.token = token
    await flushPromises()
    if (!token) {
      // An empty token is no sign-in: no summary, nothing to copy.
      expect(wrapper!.find('[data-test="home-copy-token"]').exists()).toBe(false)
      return
    }
    await wrapper!.get('[data-test="home-copy-token"]').trigger('click')
    await flushPromises()
    expect(text()).toContain(said)
    expect(written).toEqual([token])
  })
  it('opens links of the alert and the announcement in the desktop browser and runs nothing', async () => {
    serveAnnouncements(() => json(helpInfo(
      { status: true, title: '提示', type: 'info', content: '<a href="https://alert.example.org/a">详情</a><img src="x" onerror="window.__pwned=1">' },
      '见 [文档](https://docs.example.org/b)\n\n<script>window.__pwned=1</script>',
    )))
    vi.spyOn(console, 'log').mockImplementation(() => {})
    await open()
    await wrapper!.get('[data-test="home-alert"] a').trigger('click')
    await wrapper!.get('[data-test="home-announcement-body"] a').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([
      'https://alert.example.org/a',
      'https://docs.example.org/b',
    ])
    expect(document.querySelector('[data-test="page-Home"] script, [data-test="page-Home"] [onerror]')).toBeNull()
    expect((window as any).__pwned).toBeUndefined()
  })
})

describe('home page, signed out or without announcements', () => {
  it('prompts to sign in or register and asks for no account data', async () => {
    serveAnnouncements(() => json(helpInfo({ status: true, title: '公告', type: 'info', content: 'x' })))
    await open(null)
    expect(wrapper!.find('[data-test="home-account"]').exists()).toBe(false)
    expect(wrapper!.get('[data-test="home-signed-out"]').text()).toContain('您尚未登录')
    expect(bridge.callsOf('proxy_api')).toEqual([])
    expect(text()).not.toContain('您尚未实名认证')
    await wrapper!.get('[data-test="home-register"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual(['https://account.example.test/register'])
    await wrapper!.get('[data-test="home-go-login"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/settings')
    expect(text()).toContain('请在设置页面完成登录')
  })

  it('a stored sign-in whose information has not come is not prompted to sign in again', async () => {
    serveAnnouncements(() => json(helpInfo({ status: false, title: '', type: 'info', content: '' })))
    ExpiringStorage.set('authorization', 'auth a&b', { expires: 7 })
    await open(null)
    expect(wrapper!.find('[data-test="home-signed-out"]').exists()).toBe(false)
    expect(wrapper!.find('[data-test="home-account"]').exists()).toBe(false)
    // Once the information arrives, the summary shows.
    useSessionStore(pinia).userInfo = { ...user }
    await flushPromises()
    expect(wrapper!.find('[data-test="home-account"]').exists()).toBe(true)
  })

  const failures: [string, () => Promise<Response>, string][] = [
    ['an unreachable service', () => Promise.reject(new TypeError('Load failed')), '获取公告失败: Load failed'],
    ['an HTTP error', () => json({}, 502).then((r) => new Response('bad', { status: 502, statusText: 'Bad Gateway' })), '获取公告失败: HTTP 502: Bad Gateway'],
    ['a body without data', () => json({ flag: false, msg: 'x' }), '获取公告失败: 公告数据为空'],
  ]
  it.each(failures)('%s keeps "加载中..." and shows no alert', async (_n, answer, said) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    serveAnnouncements(answer)
    await open()
    expect(text()).toContain(said)
    expect(wrapper!.get('[data-test="home-announcement-body"]').text()).toBe('加载中...')
    expect(wrapper!.find('[data-test="home-alert"]').exists()).toBe(false)
    // The account checks still follow the settled request.
    expect(signCalls()).toHaveLength(1)
  })

  it('a stalled announcement request gives up and the account checks still run', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.stubGlobal('fetch', vi.fn((_u: string, init?: RequestInit) => new Promise<Response>((_r, reject) =>
      init?.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError'))))))
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    expect(signCalls()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(10_000)
    await flushPromises()
    expect(err.mock.calls[0][0]).toBe('获取公告失败:')
    expect(text()).toContain('获取公告失败: ')
    expect(signCalls()).toHaveLength(1)
  })

  it('leaving the page ends the announcement request quietly', async () => {
    let signal: AbortSignal | undefined
    const fetchMock = vi.fn((_u: string, init?: RequestInit) => {
      signal = init?.signal ?? undefined
      return new Promise<Response>((_r, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))
    })
    vi.stubGlobal('fetch', fetchMock)
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    wrapper!.unmount()
    wrapper = undefined
    await flushPromises()
    expect(signal?.aborted).toBe(true)
    expect(err).not.toHaveBeenCalled()
    expect(signCalls()).toHaveLength(0)
  })
})

describe('sign-in dates', () => {
  const now = new Date(2025, 5, 15, 14, 30)
  const cases: [unknown, boolean][] = [
    ['2025-06-15 00:00:00', true],
    ['2025-06-15 13:59:59', true],
    ['2025-06-14 23:59:59', false],
    ['2024-06-15 12:00:00', false],
    ['2025-06-15T08:00:00', true],
    ['', false],
    ['不是日期', false],
    [null, false],
  ]
  it.each(cases)('%j counts as today: %s', (signdate, yes) => expect(signedInToday(signdate, now)).toBe(yes))
})
