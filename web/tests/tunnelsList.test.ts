import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { NSelect } from 'naive-ui'
import { deferred, FakeBridge } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import { FakeApi, Providers, proxy, shownText, signIn, user } from './tunnelFixtures'
import ProxyList from '../src/pages/ProxyList.vue'
import Menu from '../src/components/tunnel/Menu.vue'
import Edit from '../src/components/tunnel/Edit.vue'
import { useLogsStore } from '../src/stores/logs'
import { useLinkTunnelsStore } from '../src/stores/linkTunnels'
import { useSessionStore } from '../src/stores/session'
import type { UserInfo, UserProxy } from '../src/services/types'

let bridge: FakeBridge
let api: FakeApi
let pinia: Pinia
let wrapper: VueWrapper | undefined
let tunnels: UserProxy[]
let running: Set<string>
let account: UserInfo
// How the fake client answers a start: the line it prints, if any.
let firstLine: ((id: string) => string | null) | null

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  document.body.innerHTML = ''
  delete window.__tunnelsRestoreAttempted
  signIn('session-authorization')
  tunnels = [
    proxy({ id: 2, proxyName: 'game', proxyType: 'udp', connectAddress: 'n<1>.example.com', remotePort: 30002 }),
    proxy({ id: 1, proxyName: 'web', connectAddress: 'node.example.com', remotePort: 20001 }),
    proxy({ id: 3, proxyName: 'elsewhere', online: true }),
  ]
  running = new Set()
  account = user()
  firstLine = (id) => `[I] [${id}] start proxy success`
  bridge = new FakeBridge()
    .on('emit_event', (a) => bridge.fire(a.event, a.payload))
    .on('plugin:notification|is_permission_granted', () => true)
    .on('plugin:notification|notify', () => null)
    .on('check_frpc_status', (a) => running.has(a.id))
    .on('start_frpc_instance', (a) => {
      if (running.has(a.id)) throw '该隧道已经在运行中'
      running.add(a.id)
      const line = firstLine?.(a.id)
      if (line) setTimeout(() => bridge.fire(`frpc-log-${a.id}`, { message: line }), 100)
      return '启动成功'
    })
    .on('stop_frpc_instance', (a) => {
      if (!running.delete(a.id)) throw '进程不存在'
      return null
    })
  api = new FakeApi(bridge)
    .ok('getUserProxies', () => ({ list: tunnels, total: tunnels.length }))
    .ok('getUserInfo', () => account)
  pinia = createPinia()
  setActivePinia(pinia)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  useLogsStore(pinia).dispose()
  tearDownPage(undefined, bridge)
})

async function open({ knownUser = true } = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
  if (knownUser) useSessionStore(pinia).userInfo = account
  wrapper = mount(defineComponent({ render: () => h(Providers, () => h(ProxyList)) }), {
    attachTo: document.body,
    global: { plugins: [pinia, router] },
  })
  await useLogsStore(pinia).initialize()
  await vi.advanceTimersByTimeAsync(10)
}

const card = (id: number) => wrapper!.find(`[data-test="tunnel-card-${id}"]`)
const status = (id: number) => card(id).attributes('data-status')
const cardIds = () => wrapper!.findAll('[data-test^="tunnel-card-"]').map((c) => c.attributes('data-test'))
const toggle = (id: number) => card(id).get('[data-test="tunnel-switch"]').trigger('click')
const states = () => JSON.parse(localStorage.getItem('tunnelStates') ?? 'null')
const logMessages = () =>
  bridge.callsOf('emit_event').filter((c) => c.args.event === 'log').map((c) => c.args.payload.message)
const notified = () => bridge.callsOf('plugin:notification|notify').map((c) => c.args)
const menuOf = (id: number) =>
  wrapper!.findAllComponents(Menu).find((m) => (m.props('proxy') as UserProxy).id === id)!

describe('the tunnel list', () => {
  it('shows the account tunnels sorted, with their addresses, the usage and the reason of a dimmed card', async () => {
    await open()
    expect(cardIds()).toEqual(['tunnel-card-1', 'tunnel-card-2', 'tunnel-card-3'])
    expect(card(2).text()).toContain('隧道 #2 game')
    expect(card(2).text()).toContain('n<1>.example.com:30002')
    expect(card(2).text()).toContain('127.0.0.1:8080')
    expect(card(3).classes()).toContain('tunnel-card--disabled')
    expect(card(3).get('[data-test="tunnel-switch"]').classes()).toContain('n-switch--disabled')
    expect(card(1).get('[data-test="tunnel-switch"]').classes()).not.toContain('n-switch--disabled')
    expect(wrapper!.get('[data-test="tunnel-usage"]').text()).toContain('2')
    expect(wrapper!.get('[data-test="tunnel-usage"]').text()).toContain('/ 10')
  })

  it('starts a tunnel: starting, then running on its success line, remembered and announced', async () => {
    await open()
    await toggle(2)
    await vi.advanceTimersByTimeAsync(0)
    expect(status(2)).toBe('starting')
    await vi.advanceTimersByTimeAsync(200)
    expect(status(2)).toBe('running')
    expect(states()).toEqual({ '2': 'running' })
    expect(bridge.callsOf('start_frpc_instance')[0].args).toEqual({ id: '2', token: 'user-tunnel-token', tunnelId: '2' })
    const types = bridge.callsOf('emit_event').filter((c) => c.args.event === 'tunnel-event').map((c) => c.args.payload.type)
    expect(types).toEqual(['prepare', 'start', 'success'])
    expect(shownText()).toContain('隧道 #2 game 启动成功')
    expect(shownText()).toContain('隧道启动成功！连接地址: n<1>.example.com:30002')
    // Notification bodies are markup to the desktop: the address goes in escaped.
    expect(notified()).toEqual([{ title: '隧道 #2 game 启动成功', body: '请使用链接地址：\nn&lt;1&gt;.example.com:30002' }])
  })

  it('subscribes to the output before the client starts', async () => {
    firstLine = null
    bridge.on('start_frpc_instance', (a) => {
      // The client's very first line, printed before the start command has even answered.
      bridge.fire(`frpc-log-${a.id}`, { message: 'start proxy success' })
      running.add(a.id)
      return '启动成功'
    })
    await open()
    await toggle(1)
    await vi.advanceTimersByTimeAsync(100)
    expect(status(1)).toBe('running')
  })

  it('a double press of the switch starts the client once', async () => {
    await open()
    await toggle(1)
    await toggle(1)
    await vi.advanceTimersByTimeAsync(0)
    await toggle(1)
    await vi.advanceTimersByTimeAsync(500)
    expect(bridge.callsOf('start_frpc_instance')).toHaveLength(1)
    expect(status(1)).toBe('running')
  })

  it('a client that reports a failed start goes back to stopped with the reason', async () => {
    firstLine = () => '[E] 启动失败: 端口已被占用'
    await open()
    await toggle(1)
    await vi.advanceTimersByTimeAsync(200)
    expect(status(1)).toBe('stopped')
    expect(shownText()).toContain('隧道 web 启动失败: 端口已被占用')
    expect(states()).toEqual({})
  })

  it('a silent client: after 25 s the unknown outcome and the warning, then the status check finds it running', async () => {
    firstLine = null
    await open()
    await toggle(1)
    await vi.advanceTimersByTimeAsync(24_000)
    expect(status(1)).toBe('starting')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(status(1)).toBe('stopped')
    expect(shownText()).toContain('隧道 web 启动失败: 进程已运行但未收到日志事件，启动结果未知')
    expect(shownText()).toContain('若要反馈问题，请勿截图此弹窗，请向技术支持提供报错日志。')
    await vi.advanceTimersByTimeAsync(5_000)
    expect(status(1)).toBe('running')
  })

  it('stops a running tunnel: stopped, offline, forgotten and announced', async () => {
    running.add('1')
    localStorage.setItem('tunnelStates', JSON.stringify({ '1': 'running' }))
    useLinkTunnelsStore(pinia).addLinkTunnel('1')
    await open()
    expect(status(1)).toBe('running')
    expect(card(1).text()).toContain('通过快速启动')
    await toggle(1)
    await vi.advanceTimersByTimeAsync(10)
    expect(status(1)).toBe('stopped')
    expect(running.has('1')).toBe(false)
    expect(states()).toEqual({})
    expect(useLinkTunnelsStore(pinia).linkLaunchedTunnels.has('1')).toBe(false)
    expect(shownText()).toContain('隧道 web 已停止运行')
    expect(notified()).toEqual([{ title: '隧道 #1 web 已停止', body: '隧道已成功停止运行' }])
  })
})

describe('the tunnel token', () => {
  it('never passes the stored authorization in place of the tunnel token', async () => {
    account = user({ token: '' })
    await open({ knownUser: false })
    await toggle(1)
    await vi.advanceTimersByTimeAsync(100)
    expect(shownText()).toContain('未找到用户token，请重新登录')
    expect(status(1)).toBe('stopped')
    expect(bridge.callsOf('start_frpc_instance')).toEqual([])
    expect(JSON.stringify(bridge.calls.filter((c) => c.cmd !== 'proxy_api'))).not.toContain('session-authorization')
  })

  it('asks for the user information once when it has not arrived yet', async () => {
    await open({ knownUser: false })
    const asked = api.of('getUserInfo').length
    await toggle(1)
    await vi.advanceTimersByTimeAsync(200)
    expect(api.of('getUserInfo')).toHaveLength(asked + 1)
    expect(bridge.callsOf('start_frpc_instance')[0].args.token).toBe('user-tunnel-token')
    expect(status(1)).toBe('running')
  })
})

describe('the stored running set', () => {
  it('a reload that fails empties the rows but keeps the stored states, also when the page is left', async () => {
    running.add('2')
    localStorage.setItem('tunnelStates', JSON.stringify({ '2': 'running' }))
    await open()
    api.on('getUserProxies', () => ({ flag: false, msg: '服务器内部错误' }))
    await wrapper!.get('[data-test="tunnel-refresh"]').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    expect(cardIds()).toEqual([])
    expect(shownText()).toContain('服务器内部错误')
    await vi.advanceTimersByTimeAsync(50_000)
    expect(states()).toEqual({ '2': 'running' })
    wrapper!.unmount()
    wrapper = undefined
    expect(states()).toEqual({ '2': 'running' })
  })

  it('rows that cannot be built give their own message', async () => {
    api.ok('getUserProxies', () => ({ list: [{ id: 1 }], total: 1 }))
    await open()
    expect(cardIds()).toEqual([])
    expect(shownText()).toContain('获取隧道列表失败，请稍后重试')
  })

  it('after a start at login with restore on, starts the stored tunnels one after the other', async () => {
    localStorage.setItem('appStartedByAutostart', 'true')
    localStorage.setItem('autoRestoreTunnels', 'true')
    localStorage.setItem('tunnelStates', JSON.stringify({ '1': 'running', '2': 'running' }))
    await open()
    await vi.advanceTimersByTimeAsync(200)
    expect(bridge.callsOf('start_frpc_instance').map((c) => c.args.id)).toEqual(['1'])
    await vi.advanceTimersByTimeAsync(5_000)
    expect(bridge.callsOf('start_frpc_instance').map((c) => c.args.id)).toEqual(['1', '2'])
    await vi.advanceTimersByTimeAsync(200)
    expect(logMessages()).toEqual([
      '开始恢复隧道...',
      '找到2个需要恢复的隧道: 1, 2',
      '准备恢复隧道 1/2: 1 web',
      '准备恢复隧道 2/2: 2 game',
      '已尝试恢复所有隧道',
    ])
    expect(states()).toEqual({ '1': 'running', '2': 'running' })
    // Once per page load: the title bar's later request does nothing.
    window.dispatchEvent(new Event('global-restore-tunnels'))
    await vi.advanceTimersByTimeAsync(100)
    expect(bridge.callsOf('start_frpc_instance')).toHaveLength(2)
  })

  it('a restore at login whose first load fails waits for the next load that succeeds', async () => {
    localStorage.setItem('appStartedByAutostart', 'true')
    localStorage.setItem('autoRestoreTunnels', 'true')
    localStorage.setItem('tunnelStates', JSON.stringify({ '1': 'running' }))
    api.on('getUserProxies', () => ({ flag: false, msg: '网络错误' }))
    await open()
    await vi.advanceTimersByTimeAsync(1_000)
    expect(bridge.callsOf('start_frpc_instance')).toEqual([])
    expect(states()).toEqual({ '1': 'running' })
    api.ok('getUserProxies', () => ({ list: tunnels, total: tunnels.length }))
    await vi.advanceTimersByTimeAsync(45_000)
    await vi.advanceTimersByTimeAsync(500)
    expect(bridge.callsOf('start_frpc_instance').map((c) => c.args.id)).toEqual(['1'])
    expect(status(1)).toBe('running')
  })

  it('restores on the title bar request only when restore is wanted', async () => {
    localStorage.setItem('tunnelStates', JSON.stringify({ '1': 'running' }))
    await open()
    window.dispatchEvent(new Event('global-restore-tunnels'))
    await vi.advanceTimersByTimeAsync(200)
    expect(bridge.callsOf('start_frpc_instance')).toEqual([])
  })
})

describe('the page life', () => {
  it('leaving before the list has loaded starts no timers', async () => {
    let answer: (v: unknown) => void = () => {}
    api.on('getUserProxies', () => new Promise((r) => (answer = r)))
    await open()
    wrapper!.unmount()
    wrapper = undefined
    answer({ flag: true, msg: '', data: { list: tunnels, total: 3 } })
    await vi.advanceTimersByTimeAsync(10)
    const before = bridge.calls.length
    await vi.advanceTimersByTimeAsync(100_000)
    expect(bridge.calls.slice(before)).toEqual([])
  })

  it('checks the status every 5 s and reloads every 45 s, leaving a start under way alone', async () => {
    firstLine = null
    await open()
    const checks = () => bridge.callsOf('check_frpc_status').map((c) => c.args.id)
    const loads = () => api.of('getUserProxies').length
    await vi.advanceTimersByTimeAsync(5_000)
    expect(checks().slice(-3)).toEqual(['1', '2', '3'])
    await toggle(1)
    await vi.advanceTimersByTimeAsync(10)
    const at = checks().length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(checks().slice(at).filter((id) => id === '1')).toEqual([])
    expect(status(1)).toBe('starting')
    expect(loads()).toBe(1)
    await vi.advanceTimersByTimeAsync(35_000)
    expect(loads()).toBe(2)
    expect(status(1)).not.toBe('stopped')
  })

  it('lists and stops quick-start tunnels of other accounts', async () => {
    running.add('99')
    useLinkTunnelsStore(pinia).addLinkTunnel('99')
    await open()
    expect(wrapper!.get('[data-test="external-99"]').text()).toContain('外部隧道 #99')
    await wrapper!.get('[data-test="external-stop"]').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    expect(wrapper!.find('[data-test="external-tunnels"]').exists()).toBe(false)
    expect(shownText()).toContain('停止外部隧道成功')
    const stop = bridge.callsOf('emit_event').find((c) => c.args.payload.type === 'stop')
    expect(stop!.args.payload).toEqual({ type: 'stop', tunnelId: '99', tunnelName: '[快速启动]' })
  })
})

describe('the card menu', () => {
  it('"编辑" and "详情" are off while the service sees the tunnel online', async () => {
    await open()
    expect(menuOf(3).props('proxy')).toMatchObject({ online: true })
    const disabled = (id: number) =>
      (menuOf(id).findComponent({ name: 'Dropdown' }).props('options') as any[])
        .filter((o) => o.disabled)
        .map((o) => o.key)
    expect(disabled(3)).toEqual(['editConf', 'getInfo'])
    expect(disabled(1)).toEqual([])
  })

  it('enables a disabled tunnel and says so with its id', async () => {
    tunnels[1] = { ...tunnels[1], status: false }
    api.on('changeProxy', (b) => {
      tunnels[1] = { ...tunnels[1], status: b.proxy_do }
      return { flag: true, msg: '隧道已启用' }
    })
    await open()
    menuOf(1).props('fallback')('stateChange')
    await vi.advanceTimersByTimeAsync(10)
    expect(api.of('changeProxy')).toEqual([{ proxy_id: 1, proxy_do: true }])
    expect(shownText()).toContain('隧道 #1  已启用')
    expect(api.of('getUserProxies')).toHaveLength(2)
  })

  it('deleting a tunnel whose client runs here stops the client first', async () => {
    running.add('1')
    api.on('removeProxy', () => ({ flag: true, msg: '删除成功' }))
    await open()
    menuOf(1).props('fallback')('deleteProxy')
    await vi.advanceTimersByTimeAsync(10)
    expect(shownText()).toContain('真的要移除该隧道吗?')
    ;[...document.querySelectorAll('.n-dialog__action button')].find((b) => b.textContent?.includes('确认'))!.dispatchEvent(new MouseEvent('click'))
    await vi.advanceTimersByTimeAsync(10)
    expect(running.has('1')).toBe(false)
    const order = bridge.calls.filter((c) => c.cmd === 'stop_frpc_instance' || c.cmd === 'proxy_api' && c.args.url === 'removeProxy')
    expect(order.map((c) => c.cmd)).toEqual(['stop_frpc_instance', 'proxy_api'])
  })

  it('refuses to delete when the running client cannot be stopped', async () => {
    running.add('1')
    bridge.on('stop_frpc_instance', () => {
      throw '终止进程失败'
    })
    await open()
    menuOf(1).props('fallback')('deleteProxy')
    await vi.advanceTimersByTimeAsync(10)
    ;[...document.querySelectorAll('.n-dialog__action button')].find((b) => b.textContent?.includes('确认'))!.dispatchEvent(new MouseEvent('click'))
    await vi.advanceTimersByTimeAsync(10)
    expect(api.of('removeProxy')).toEqual([])
    expect(shownText()).toContain('无法删除隧道 web：停止其运行中的客户端失败: 终止进程失败')
  })

  it('saves an edit once however often "保存" is pressed, and keeps the dialog on a refusal', async () => {
    let refuse = true
    let answerEdit: (v: unknown) => void = () => {}
    api.on('editProxy', () =>
      refuse ? { flag: false, msg: '远程端口已被占用' } : new Promise((r) => (answerEdit = r)),
    )
    await open()
    menuOf(1).props('fallback')('editConf')
    await vi.advanceTimersByTimeAsync(10)
    const saveButton = () =>
      [...document.querySelectorAll('.n-dialog__action button')].find((b) => b.textContent?.includes('保存')) as HTMLElement
    expect(document.body.textContent).toContain('编辑隧道 web')
    saveButton().click()
    await vi.advanceTimersByTimeAsync(50)
    expect(shownText()).toContain('远程端口已被占用')
    expect(document.querySelector('[data-test="tunnel-form"]')).not.toBeNull()

    refuse = false
    saveButton().click()
    await vi.advanceTimersByTimeAsync(0)
    saveButton().click()
    saveButton().click()
    await vi.advanceTimersByTimeAsync(50)
    expect(api.of('editProxy')).toHaveLength(2)
    expect(api.of('editProxy')[1]).toMatchObject({ proxy_id: 1, name: 'web', local_port: 8080, remote_port: 20001 })
    answerEdit({ flag: true, msg: '修改成功' })
    await vi.advanceTimersByTimeAsync(500)
    expect(document.querySelector('[data-test="tunnel-form"]')).toBeNull()
  })

  it('shows the details and copies what is clicked', async () => {
    const written: string[] = []
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void written.push(t) },
    })
    await open()
    menuOf(1).props('fallback')('getInfo')
    await vi.advanceTimersByTimeAsync(10)
    expect(shownText()).toContain('隧道 web 的信息')
    const buttons = [...document.querySelectorAll('[data-test="info-copy"]')] as HTMLElement[]
    expect(buttons.map((b) => b.textContent?.trim())).toEqual(['node.example.com:20001', 'cname.example.com (CNAME)'])
    buttons[1].click()
    await vi.advanceTimersByTimeAsync(10)
    expect(written).toEqual(['cname.example.com'])
    expect(shownText()).toContain('复制成功')
  })
})

describe('the start under way', () => {
  const tunnelEvents = () =>
    bridge.callsOf('emit_event').filter((c) => c.args.event === 'tunnel-event').map((c) => c.args.payload.type)

  it('a status answer asked before the start and arriving during it leaves the row starting', async () => {
    firstLine = null
    await open()
    const late = deferred<boolean>()
    let holding = true
    bridge.on('check_frpc_status', (a) => {
      if (a.id === '1' && holding) {
        holding = false
        return late.promise
      }
      return running.has(a.id)
    })
    await vi.advanceTimersByTimeAsync(5_000)
    await toggle(1)
    await vi.advanceTimersByTimeAsync(10)
    expect(bridge.callsOf('start_frpc_instance')).toHaveLength(1)
    late.resolve(false)
    await vi.advanceTimersByTimeAsync(10)
    expect(status(1)).toBe('starting')
    bridge.fire('frpc-log-1', { message: '[I] [1] start proxy success' })
    await vi.advanceTimersByTimeAsync(10)
    expect(status(1)).toBe('running')
  })

  it('a log subscription that answers late holds the start until it is in place', async () => {
    const subscribed = deferred()
    bridge.holdListen.set('frpc-log-1', subscribed.promise)
    await open()
    await toggle(1)
    await vi.advanceTimersByTimeAsync(1_000)
    expect(status(1)).toBe('starting')
    expect(bridge.callsOf('start_frpc_instance')).toEqual([])
    subscribed.resolve(undefined)
    await vi.advanceTimersByTimeAsync(200)
    expect(bridge.callsOf('start_frpc_instance')).toHaveLength(1)
    expect(status(1)).toBe('running')
  })

  it('the client starts only after "prepare" has been sent', async () => {
    const sent = deferred()
    bridge.on('emit_event', async (a) => {
      if (a.payload?.type === 'prepare') await sent.promise
      bridge.fire(a.event, a.payload)
    })
    await open()
    await toggle(1)
    await vi.advanceTimersByTimeAsync(1_000)
    expect(bridge.callsOf('start_frpc_instance')).toEqual([])
    sent.resolve(undefined)
    await vi.advanceTimersByTimeAsync(200)
    expect(tunnelEvents()).toEqual(['prepare', 'start', 'success'])
    expect(status(1)).toBe('running')
  })

  const failedSends: Array<[string, string, boolean]> = [
    ['"prepare"', 'prepare', false],
    ['"success"', 'success', true],
  ]
  it.each(failedSends)('sending %s failing ends the start as an error', async (_, failing, started) => {
    bridge.on('emit_event', (a) => {
      if (a.payload?.type === failing) throw '事件通道已关闭'
      bridge.fire(a.event, a.payload)
    })
    await open()
    await toggle(1)
    await vi.advanceTimersByTimeAsync(200)
    expect(shownText()).toContain('启动隧道出错: 事件通道已关闭')
    expect(shownText()).not.toContain('隧道 #1 web 启动成功')
    expect(status(1)).toBe('stopped')
    expect(tunnelEvents().at(-1)).toBe('error')
    expect(bridge.callsOf('start_frpc_instance')).toHaveLength(started ? 1 : 0)
    expect(states()).toEqual({})
  })

  it('a restore that reaches a tunnel the user is starting leaves that start alone', async () => {
    localStorage.setItem('autoRestoreTunnels', 'true')
    localStorage.setItem('tunnelStates', JSON.stringify({ '1': 'running' }))
    firstLine = null
    await open()
    await toggle(1)
    await vi.advanceTimersByTimeAsync(10)
    expect(bridge.callsOf('start_frpc_instance')).toHaveLength(1)
    window.dispatchEvent(new Event('global-restore-tunnels'))
    await vi.advanceTimersByTimeAsync(100)
    expect(logMessages()).toContain('已尝试恢复所有隧道')
    expect(bridge.callsOf('start_frpc_instance')).toHaveLength(1)
    expect(tunnelEvents()).toEqual(['prepare', 'start'])
    expect(status(1)).toBe('starting')
    bridge.fire('frpc-log-1', { message: '[I] [1] start proxy success' })
    await vi.advanceTimersByTimeAsync(10)
    expect(status(1)).toBe('running')
    expect(shownText()).not.toContain('启动失败')
  })
})

describe('the visits of the page', () => {
  const checks = () => bridge.callsOf('check_frpc_status').length
  const leave = () => {
    wrapper!.unmount()
    wrapper = undefined
  }

  it('each visit checks on one set of timers, and a visit left during its restore starts none', async () => {
    localStorage.setItem('appStartedByAutostart', 'true')
    localStorage.setItem('autoRestoreTunnels', 'true')
    localStorage.setItem('tunnelStates', JSON.stringify({ '1': 'running' }))
    await open()
    // The restore's start waits for the success line, 100 ms after the client started.
    expect(bridge.callsOf('start_frpc_instance')).toHaveLength(1)
    leave()
    await vi.advanceTimersByTimeAsync(500)
    expect(running.has('1')).toBe(true)
    const afterFirst = checks()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(checks()).toBe(afterFirst)
    expect(api.of('getUserProxies')).toHaveLength(1)

    for (let visit = 0; visit < 2; visit++) {
      await open()
      const shown = checks()
      await vi.advanceTimersByTimeAsync(5_000)
      // One status check per row; no quick-start tunnels to look after.
      expect(checks() - shown).toBe(3)
      await vi.advanceTimersByTimeAsync(40_000)
      expect(checks() - shown).toBe(3 * 9 + 3)
      leave()
      const left = checks()
      const loads = api.of('getUserProxies').length
      await vi.advanceTimersByTimeAsync(100_000)
      expect(checks()).toBe(left)
      expect(api.of('getUserProxies')).toHaveLength(loads)
    }
  })
})

describe('the edit dialog', () => {
  it('sends the service the TLS choice, the domains and the custom lines as changed before saving', async () => {
    tunnels[1] = proxy({ id: 1, proxyName: 'web', proxyType: 'https', domain: '["a.example.com"]', autoTls: 'false', custom: 'a=1', remotePort: -1 })
    api.on('editProxy', () => ({ flag: true, msg: '修改成功' }))
    await open()
    menuOf(1).props('fallback')('editConf')
    await vi.advanceTimersByTimeAsync(10)
    const form = wrapper!.findComponent(Edit)
    await form.get('[data-test="form-advanced"] .n-collapse-item__header-main').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    form.get('[data-test="form-auto-tls"]').getComponent(NSelect).vm.$emit('update:value', 'true')
    const write = async (css: string, value: string) => {
      const el = form.get(css)
      ;(el.element as HTMLInputElement).value = value
      await el.trigger('input')
      await el.trigger('blur')
    }
    await write('[data-test="form-custom"] textarea', 'b=2')
    await write('[data-test="form-domains"] input', 'b.example.com,c.example.com')
    await vi.advanceTimersByTimeAsync(10)
    ;([...document.querySelectorAll('.n-dialog__action button')].find((b) => b.textContent?.includes('保存')) as HTMLElement).click()
    await vi.advanceTimersByTimeAsync(50)
    expect(api.of('editProxy')).toHaveLength(1)
    expect(api.of('editProxy')[0]).toMatchObject({
      proxy_id: 1,
      type: 'https',
      autoTls: 'true',
      custom: 'b=2',
      domain_bind: '["b.example.com","c.example.com"]',
    })
  })
})

describe('an empty tunnel list', () => {
  const empty = () => wrapper!.find('[data-test="tunnel-empty"]')

  it('says there are no tunnels and offers to create one', async () => {
    tunnels = []
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    useSessionStore(pinia).userInfo = account
    wrapper = mount(defineComponent({ render: () => h(Providers, () => h(ProxyList)) }), {
      attachTo: document.body,
      global: { plugins: [pinia, router] },
    })
    await useLogsStore(pinia).initialize()
    await vi.advanceTimersByTimeAsync(10)
    expect(empty().text()).toContain('还没有隧道')
    await empty().get('[data-test="tunnel-empty-create"]').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    expect(router.currentRoute.value.path).toBe('/createproxy')
  })

  it('says when no tunnel matches the filter, and not while some do', async () => {
    await open()
    expect(empty().exists()).toBe(false)
    const input = wrapper!.get('[data-test="tunnel-filter"] input')
    await input.setValue('no-such-tunnel')
    await vi.advanceTimersByTimeAsync(10)
    expect(cardIds()).toEqual([])
    expect(empty().text()).toContain('没有符合筛选条件的隧道')
    expect(empty().find('[data-test="tunnel-empty-create"]').text()).toBe('新建隧道')
  })
})
