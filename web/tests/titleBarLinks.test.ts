import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { createPinia, type Pinia } from 'pinia'
import type { Router } from 'vue-router'
import type { FakeBridge } from './fakeBridge'
import { buttonByText, mountTitleBar, openDialogs, settle, shown, titleBarBridge } from './titleBarHost'
import { tearDownPage } from './pageTeardown'
import {
  PROCESSED_MAX,
  clearBrowserSignIn,
  markBrowserSignInStarted,
  parseDeepLink,
  readProcessedUrls,
  readQuickStart,
  rememberProcessedUrl,
} from '../src/services/deepLinks'
import { QUICK_START_TIMED_OUT, RUNNING_SILENT, raceQuickStart, readStartLine } from '../src/services/tunnelStart'
import { useLinkTunnelsStore } from '../src/stores/linkTunnels'
import { LINK_QUEUE_MAX } from '../src/composables/useDeepLinks'

let bridge: FakeBridge
let wrapper: VueWrapper | undefined
let router: Router
let pinia: Pinia
let running: Set<string>
let current: string[] | null
let notified: { title: string; body: string }[]

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  clearBrowserSignIn()
  running = new Set()
  current = null
  notified = []
  bridge = titleBarBridge()
    .on('plugin:deep-link|get_current', () => current)
    .on('plugin:notification|is_permission_granted', () => true)
    .on('plugin:notification|notify', (a) => void notified.push({ title: a.title, body: a.body }))
    .on('check_frpc_status', (a) => running.has(a.id))
    .on('start_frpc_instance', (a) => {
      running.add(a.id)
      return '启动成功'
    })
})
afterEach(() => {
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

async function start(path = '/home') {
  pinia = createPinia()
  ;({ wrapper, router } = await mountTitleBar(path, pinia))
  await settle()
}

const secondStart = (link: string) => {
  // As the shell hands a second start over: the opened link, then the argument list.
  bridge.fire('deep-link://new-url', [link])
  bridge.fire('second-instance', ['/usr/bin/pelimor_qel', link])
}
const commandCalls = (cmd: string) => bridge.callsOf(cmd).map((c) => c.args)
const tunnelEvents = () =>
  bridge
    .callsOf('emit_event')
    .filter((c) => c.args.event === 'tunnel-event')
    .map((c) => c.args.payload)

describe('link parsing', () => {
  it.each([
    ['pelimor://login?code=abc', 'login', { code: 'abc' }],
    ['pelimor://login', 'login', {}],
    ['pelimor://login?code=', 'login', { code: '' }],
    ['PELIMOR://start_proxy?user=u&proxy=12&remote=a.example%3A2000&name=web', 'start_proxy',
      { user: 'u', proxy: '12', remote: 'a.example:2000', name: 'web' }],
    ['pelimor://start_proxy/?proxy=1', 'start_proxy', { proxy: '1' }],
    ['pelimor://other?x=1', 'other', { x: '1' }],
  ])('%s reads as %s', (text, action, params) => {
    const link = parseDeepLink(text)!
    expect(link.action).toBe(action)
    expect(Object.fromEntries(link.params)).toEqual(params)
  })

  it.each(['https://pelimor.example/login?code=a', 'pelimor:login?code=a', 'pelimor://', 'pelimor://?code=a', '', 42, null])(
    '%j is no link',
    (text) => expect(parseDeepLink(text)).toBeNull(),
  )

  const base = { user: 'tok', proxy: '12', remote: 'a.example:2000', name: 'web' }
  const query = (over: Record<string, string | undefined>) => {
    const p = new URLSearchParams()
    for (const [k, v] of Object.entries({ ...base, ...over })) if (v !== undefined) p.set(k, v)
    return p
  }
  it.each([
    ['all four', {}, true],
    ['no name', { name: undefined }, false],
    ['an empty user', { user: '' }, false],
    ['no remote', { remote: undefined }, false],
    ['an empty proxy', { proxy: '' }, false],
    ['a proxy that is no number', { proxy: '12;rm' }, false],
    ['a negative proxy', { proxy: '-1' }, false],
    ['a proxy of 0', { proxy: '0' }, false],
    ['a fractional proxy', { proxy: '1.5' }, false],
  ])('a start link with %s is taken: %s', (_what, over, taken) => {
    expect(readQuickStart(query(over)) !== null).toBe(taken)
  })
})

describe('processedUrls', () => {
  it('keeps the newest ten, oldest first', () => {
    for (let i = 1; i <= 13; i++) rememberProcessedUrl(`pelimor://login?code=${i}`)
    const list = readProcessedUrls()
    expect(list).toHaveLength(PROCESSED_MAX)
    expect(list[0]).toBe('pelimor://login?code=4')
    expect(list.at(-1)).toBe('pelimor://login?code=13')
  })

  it('reads a stored value that is not a list as empty', () => {
    for (const stored of ['not json', '{"a":1}', '"text"']) {
      localStorage.setItem('processedUrls', stored)
      expect(readProcessedUrls()).toEqual([])
    }
    rememberProcessedUrl('pelimor://login?code=x')
    expect(readProcessedUrls()).toEqual(['pelimor://login?code=x'])
  })
})

describe('login links', () => {
  // Not signed in: the sign-in check has led to the settings page.
  const link = 'pelimor://login?code=a%2Bb%26c'

  it('from a second start: once to the front, asks, and takes the code once confirmed', async () => {
    await start('/settings')
    secondStart(link)
    await settle()
    expect(bridge.callsOf('plugin:window|show')).toHaveLength(1)
    expect(openDialogs()).toHaveLength(1)
    expect(shown()).toContain('确认登录')
    expect(router.currentRoute.value.path).toBe('/settings')
    buttonByText('登录')!.click()
    await settle()
    expect(shown()).toContain('获取到登录码')
    expect(router.currentRoute.value.path).toBe('/oauth_callback')
    expect(router.currentRoute.value.query.code).toBe('a+b&c')
    expect(router.currentRoute.value.fullPath).toBe('/oauth_callback?code=a%2Bb%26c')
    expect(readProcessedUrls()).toEqual([link, link])
    // the same link again, later or after a restart
    secondStart(link)
    await settle()
    expect(bridge.callsOf('plugin:window|show')).toHaveLength(1)
  })

  it('declined: the code is not used, and the link is not offered again', async () => {
    await start('/settings')
    secondStart(link)
    await settle()
    buttonByText('取消')!.click()
    await settle()
    expect(router.currentRoute.value.path).toBe('/settings')
    expect(shown()).not.toContain('获取到登录码')
    secondStart(link)
    await settle()
    expect(openDialogs()).toHaveLength(0)
  })

  it('during a sign-in started here the code is taken without asking, once', async () => {
    markBrowserSignInStarted()
    await start('/settings')
    secondStart(link)
    await settle()
    expect(openDialogs()).toHaveLength(0)
    expect(router.currentRoute.value.path).toBe('/oauth_callback')
    // the sign-in has had its code: another link asks again
    await router.push('/settings')
    secondStart('pelimor://login?code=other')
    await settle()
    expect(openDialogs()).toHaveLength(1)
  })

  it('given at the first start is handled, and only once across a reload', async () => {
    markBrowserSignInStarted()
    current = [link]
    await start('/settings')
    expect(router.currentRoute.value.path).toBe('/oauth_callback')
    wrapper!.unmount()
    wrapper = undefined
    await start('/settings')
    expect(router.currentRoute.value.path).toBe('/settings')
  })

  it('without a code says so', async () => {
    await start('/settings')
    secondStart('pelimor://login')
    await settle()
    expect(bridge.callsOf('plugin:window|show')).toHaveLength(1)
    expect(shown()).toContain('登录失败：未获取到 token')
  })

  it('another action is an error; another scheme among the arguments is ignored', async () => {
    await start('/settings')
    bridge.fire('deep-link://new-url', ['pelimor://open_page?x=1'])
    bridge.fire('second-instance', ['/usr/bin/pelimor_qel', 'https://example.com/', '--x'])
    await settle()
    expect(shown()).toContain('错误:未知链接操作')
    expect(bridge.callsOf('plugin:window|show')).toHaveLength(1)
  })
})

describe('quick start race', () => {
  it.each([
    ['2024/01/01 [I] [web] start proxy success', true, ''],
    ['隧道启动成功', true, ''],
    ['[I] login to server success, get run id [x], server udp port [0] success for proxy', true, ''],
    ['[W] 启动失败:   端口已被占用', false, '端口已被占用'],
    ['启动失败', false, '启动失败'],
    ['\x1b[1;31m[W] 启动失败: 远程端口已被占用 \x1b[0m', false, '远程端口已被占用'],
    ['\x1b[31m启动失败\x1b[0m\r', false, '启动失败'],
    ['[I] heartbeat', null, ''],
  ])('%j says %s', (line, ok, text) => {
    const read = readStartLine(line)
    if (ok === null) expect(read).toBeNull()
    else expect(read).toEqual({ ok, message: ok ? line : text, timedOut: false })
  })

  const race = () => raceQuickStart('12', 'tok', 5000)

  it('settles with the first deciding output line and starts a stopped tunnel once', async () => {
    const outcome = race()
    await settle()
    expect(commandCalls('start_frpc_instance')).toEqual([{ id: '12', token: 'tok', tunnelId: '12' }])
    bridge.fire('frpc-log-12', { message: '[I] heartbeat' })
    bridge.fire('frpc-log-13', { message: 'start proxy success' })
    bridge.fire('frpc-log-12', { message: '[I] [12] start proxy success' })
    bridge.fire('frpc-log-12', { message: '启动失败: late' })
    expect(await outcome).toEqual({ ok: true, message: '[I] [12] start proxy success', timedOut: false })
    await settle()
    expect(bridge.listening('frpc-log-12')).toBe(0)
  })

  it('a running tunnel that stays silent is reported as unknown after 5 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    running.add('12')
    const outcome = race()
    await vi.advanceTimersByTimeAsync(5000)
    expect(await outcome).toEqual({ ok: false, message: RUNNING_SILENT, timedOut: false })
    expect(commandCalls('start_frpc_instance')).toEqual([])
  })

  it('a client that ended without saying so times out', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    bridge.on('start_frpc_instance', () => '启动成功')
    const outcome = race()
    await vi.advanceTimersByTimeAsync(5000)
    expect(await outcome).toEqual({ ok: false, message: QUICK_START_TIMED_OUT, timedOut: true })
  })

  it('a start the native side refuses fails with its text', async () => {
    bridge.on('start_frpc_instance', () => {
      throw '启动 frpc 失败: No such file or directory (os error 2)'
    })
    expect(await race()).toEqual({
      ok: false,
      message: '启动 frpc 失败: No such file or directory (os error 2)',
      timedOut: false,
    })
  })

  it('rejects when the output cannot be subscribed to, before anything starts', async () => {
    bridge.refuseListen.add('frpc-log-12')
    await expect(race()).rejects.toBeTruthy()
    expect(commandCalls('check_frpc_status')).toEqual([])
  })
})

describe('quick start links', () => {
  const link = 'pelimor://start_proxy?user=tok&proxy=12&remote=a.example%3A2000&name=%3Cb%3Eweb%3C%2Fb%3E'

  it('asks first, naming the tunnel and its address; confirmed, it starts and says where', async () => {
    await start()
    secondStart(link)
    await settle()
    expect(openDialogs()).toHaveLength(1)
    const dialog = document.querySelector('[data-test="quick-start-confirm"]')!
    expect(dialog.textContent).toContain('#12 <b>web</b>')
    expect(dialog.textContent).toContain('a.example:2000')
    expect(dialog.textContent).toContain('本机上的本地服务')
    expect(dialog.querySelector('b')).toBeNull()
    expect(commandCalls('check_frpc_status')).toEqual([])
    buttonByText('启动')!.click()
    await settle()
    expect(tunnelEvents()).toEqual([{ type: 'start', tunnelId: '12', tunnelName: '<b>web</b>' }])
    expect(commandCalls('start_frpc_instance')).toEqual([{ id: '12', token: 'tok', tunnelId: '12' }])
    bridge.fire('frpc-log-12', { message: '[I] [12] start proxy success' })
    await settle()
    expect(shown()).toContain('隧道 #12 <b>web</b> 启动成功')
    expect(shown()).toContain('隧道启动成功！连接地址: a.example:2000')
    expect(shown()).toContain('通过快速启动隧道成功')
    expect(notified).toEqual([
      { title: '隧道 #12 <b>web</b> 启动成功', body: '请使用链接地址：a.example:2000' },
    ])
    expect([...useLinkTunnelsStore(pinia).linkLaunchedTunnels]).toEqual(['12'])
    // the second copy of the same hand-over started nothing more
    expect(commandCalls('start_frpc_instance')).toHaveLength(1)
  })

  it('declined, nothing starts', async () => {
    await start()
    secondStart(link)
    await settle()
    buttonByText('取消')!.click()
    await settle()
    expect(commandCalls('check_frpc_status')).toEqual([])
    expect(commandCalls('start_frpc_instance')).toEqual([])
    expect(tunnelEvents()).toEqual([])
  })

  it('a start link of the run is not started again by a reload', async () => {
    current = [link]
    await start()
    buttonByText('启动')!.click()
    await settle()
    expect(commandCalls('start_frpc_instance')).toHaveLength(1)
    wrapper!.unmount()
    wrapper = undefined
    await start()
    expect(openDialogs()).toHaveLength(0)
    expect(commandCalls('start_frpc_instance')).toHaveLength(1)
  })

  it('declined, or started and stopped again, the same link from a later second start asks again', async () => {
    await start()
    secondStart(link)
    await settle()
    buttonByText('取消')!.click()
    await settle()
    secondStart(link)
    await settle()
    expect(openDialogs()).toHaveLength(1)
    buttonByText('启动')!.click()
    await settle()
    bridge.fire('frpc-log-12', { message: '[I] [12] start proxy success' })
    await settle()
    expect(commandCalls('start_frpc_instance')).toHaveLength(1)
    running.delete('12')
    secondStart(link)
    await settle()
    expect(openDialogs()).toHaveLength(1)
    buttonByText('启动')!.click()
    await settle()
    expect(commandCalls('start_frpc_instance')).toHaveLength(2)
  })

  it('the link a second start handed over is not asked again by a reload', async () => {
    await start()
    secondStart(link)
    await settle()
    buttonByText('取消')!.click()
    await settle()
    // The shell answers a reload's question with the latest link it was given.
    current = [link]
    wrapper!.unmount()
    wrapper = undefined
    await start()
    expect(openDialogs()).toHaveLength(0)
    expect(bridge.callsOf('plugin:window|show')).toHaveLength(1)
  })

  it('a burst: one confirmation at a time, a short queue, repeats merged, the rest dropped with a log line', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const linkOf = (n: number) => `pelimor://start_proxy?user=secret-tok&proxy=${n}&remote=r${n}.example&name=t${n}`
    await start()
    for (let n = 1; n <= 1000; n++) bridge.fire('second-instance', ['/usr/bin/pelimor_qel', linkOf(n)])
    bridge.fire('deep-link://new-url', [linkOf(3)])
    await settle()
    expect(warn).toHaveBeenCalledTimes(1000 - 1 - LINK_QUEUE_MAX)
    expect(warn.mock.calls.join('\n')).not.toContain('secret-tok')
    for (let n = 1; n <= 1 + LINK_QUEUE_MAX; n++) {
      expect(openDialogs()).toHaveLength(1)
      expect(openDialogs()[0].textContent).toContain(`#${n} t${n}`)
      buttonByText('取消')!.click()
      await settle()
    }
    expect(openDialogs()).toHaveLength(0)
    expect(bridge.callsOf('plugin:window|show')).toHaveLength(1 + LINK_QUEUE_MAX)
    // The queue is free again.
    secondStart(linkOf(1000))
    await settle()
    expect(openDialogs()).toHaveLength(1)
  })

  it('a link that needs no confirmation is not held behind one that is asked', async () => {
    await start()
    secondStart(link)
    await settle()
    secondStart('pelimor://start_proxy?user=tok&proxy=13&remote=b.example&name=b')
    secondStart('pelimor://open_page?x=1')
    await settle()
    expect(openDialogs()).toHaveLength(1)
    expect(shown()).toContain('错误:未知链接操作')
    buttonByText('启动')!.click()
    await settle()
    expect(openDialogs()).toHaveLength(1)
    expect(openDialogs()[0].textContent).toContain('#13 b')
  })

  it('a malformed link gets the desktop notification and nothing else', async () => {
    await start()
    bridge.fire('deep-link://new-url', ['pelimor://start_proxy?user=tok&proxy=12&remote=a.example'])
    bridge.fire('deep-link://new-url', ['pelimor://start_proxy?user=tok&proxy=x1&remote=a.example&name=n'])
    await settle()
    expect(notified).toEqual([
      { title: '快速启动链接格式错误', body: '请检查链接格式是否正确' },
      { title: '快速启动链接格式错误', body: '请检查链接格式是否正确' },
    ])
    expect(openDialogs()).toHaveLength(0)
    expect(commandCalls('check_frpc_status')).toEqual([])
  })

  it('a failing client line is the failure, without escape codes, escaped in the notification body', async () => {
    await start()
    bridge.fire('deep-link://new-url', [link])
    await settle()
    buttonByText('启动')!.click()
    await settle()
    bridge.fire('frpc-log-12', { message: '错误: \x1b[31m启动失败:  <i>端口</i> 已被占用 \x1b[0m' })
    await settle()
    expect(shown()).toContain('隧道 #12 <b>web</b> 启动失败')
    expect(shown()).toContain('启动隧道失败: <i>端口</i> 已被占用')
    expect(shown()).not.toContain('\x1b')
    // A notification's title is plain text; its body is read as markup.
    expect(notified.at(-1)).toEqual({
      title: '隧道 #12 <b>web</b> 启动失败',
      body: '&lt;i&gt;端口&lt;/i&gt; 已被占用',
    })
    expect(useLinkTunnelsStore(pinia).linkLaunchedTunnels.size).toBe(0)
  })

  it('an output that cannot be subscribed to is reported as an error of the tunnel', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.refuseListen.add('frpc-log-12')
    await start()
    bridge.fire('deep-link://new-url', [link])
    await settle()
    buttonByText('启动')!.click()
    await settle()
    expect(tunnelEvents().at(-1)).toEqual({ type: 'error', tunnelId: '12', tunnelName: '<b>web</b>' })
    expect(notified.at(-1)!.title).toBe('隧道 #12 启动失败')
    expect(shown()).toContain('启动隧道失败: plugin:event|listen not allowed: frpc-log-12')
  })
})
