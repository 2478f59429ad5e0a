import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { flush, type FakeBridge } from './fakeBridge'
import { mountTitleBar, shown, titleBarBridge } from './titleBarHost'
import { tearDownPage } from './pageTeardown'
import { ExpiringStorage } from '../src/services/storage'
import { askUserInfo, queryUserInfo } from '../src/services/userInfoQuery'
import { useSessionStore } from '../src/stores/session'

let bridge: FakeBridge
let wrapper: VueWrapper | undefined
let router: Router
let userAnswers: boolean
let restoreEvents: number

const user = { id: 1, username: 'alice', token: 'frpc-token', email: 'a@x' }
const onRestore = () => restoreEvents++

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  restoreEvents = 0
  userAnswers = true
  window.addEventListener('global-restore-tunnels', onRestore)
  bridge = titleBarBridge()
    .on('proxy_api', () => {
      if (!userAnswers) throw 'error sending request for url: Connection refused'
      return { data: { flag: true, msg: '', data: user }, headers: {} }
    })
})
afterEach(() => {
  window.removeEventListener('global-restore-tunnels', onRestore)
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

// Starts the bar as the frame does, with its own user-information query.
async function start(search: string) {
  history.replaceState(null, '', `/${search}`)
  ;({ wrapper, router } = await mountTitleBar('/home', createPinia(), () => {
    useSessionStore().getUserInfo()
  }))
}

const logLines = () =>
  bridge
    .callsOf('emit_event')
    .filter((c) => c.args.event === 'log')
    .map((c) => c.args.payload.message)

function signedInWithTunnels(states: object) {
  ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
  localStorage.setItem('autoRestoreTunnels', 'true')
  localStorage.setItem('tunnelStates', JSON.stringify(states))
}

describe('restore at start', () => {
  it('after a start at login: the lines, the tunnel list, then the tunnels', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    signedInWithTunnels({ 12: 'running', 7: 'running' })
    await start('?autostart=true')
    await vi.advanceTimersByTimeAsync(1200)
    expect(localStorage.getItem('appStartedByAutostart')).toBe('true')
    expect(logLines()).toEqual([
      '应用程序启动，自动恢复隧道功能已启用，检测到是自启动模式',
      '找到2个需要恢复的隧道: 7, 12',
      '自启动模式，开始恢复隧道...',
      '日志系统已在后台初始化',
      '正在准备启动隧道...',
    ])
    expect(shown()).toContain('正在自启动隧道')
    expect(router.currentRoute.value.path).toBe('/proxylist')
    expect(restoreEvents).toBe(1)
  })

  it('waits for the user information while the service does not answer yet', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    userAnswers = false
    signedInWithTunnels({ 12: 'running' })
    await start('?autostart=true')
    await vi.advanceTimersByTimeAsync(6000)
    expect(router.currentRoute.value.path).toBe('/proxylist')
    expect(restoreEvents).toBe(0)
    expect(ExpiringStorage.get('authorization')).toBe('auth-1')
    userAnswers = true
    // asked at 0 s and 5 s, then after a pause of 10 s
    await vi.advanceTimersByTimeAsync(10_000)
    expect(restoreEvents).toBe(1)
    expect(logLines().at(-1)).toBe('正在准备启动隧道...')
  })

  it('a normal start forgets the start at login and restores nothing', async () => {
    localStorage.setItem('appStartedByAutostart', 'true')
    signedInWithTunnels({ 12: 'running' })
    await start('')
    await vi.waitFor(() => expect(logLines()).toHaveLength(2))
    expect(logLines()).toEqual([
      '应用程序启动，自动恢复隧道功能已启用，但不是自启动模式',
      '当前不是自启动模式，不会自动恢复隧道',
    ])
    expect(localStorage.getItem('appStartedByAutostart')).toBeNull()
    expect(router.currentRoute.value.path).toBe('/home')
  })

  it('with no stored tunnel states sends only the first line', async () => {
    signedInWithTunnels({})
    await start('?autostart=true')
    await vi.waitFor(() => expect(logLines()).toHaveLength(1))
    await new Promise((r) => setTimeout(r, 50))
    expect(logLines()).toHaveLength(1)
    expect(router.currentRoute.value.path).toBe('/home')
  })

  it('does nothing while the restore setting is off', async () => {
    signedInWithTunnels({ 12: 'running' })
    localStorage.setItem('autoRestoreTunnels', 'false')
    await start('?autostart=true')
    await flush()
    await flushPromises()
    expect(logLines()).toEqual([])
    expect(localStorage.getItem('appStartedByAutostart')).toBe('true')
  })
})

describe('user information query', () => {
  it.each([
    ['a service refusal', () => ({ data: { flag: false, msg: '登录失效', data: null }, headers: {} }), 'refused'],
    ['a native failure', () => Promise.reject('error sending request'), 'unanswered'],
    ['an empty answer', () => ({ data: null, headers: {} }), 'unanswered'],
    ['the user', () => ({ data: { flag: true, msg: '', data: user }, headers: {} }), 'ok'],
    ['an answer without flag', () => ({ data: { msg: '', data: user }, headers: {} }), 'unanswered'],
  ])('%s is %s', async (_what, answer, kind) => {
    ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
    bridge.on('proxy_api', answer)
    expect((await askUserInfo()).kind).toBe(kind)
  })

  it('answers without flag keep the sign-in and the page while the query asks again', async () => {
    ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
    let flagless = true
    bridge.on('proxy_api', () => ({ data: flagless ? { msg: '', data: user } : { flag: true, msg: '', data: user }, headers: {} }))
    const here = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await here.push('/home')
    const info = queryUserInfo(here, { retryMs: 1, maxRetryMs: 1 })
    await vi.waitFor(() => expect(bridge.callsOf('proxy_api').length).toBeGreaterThanOrEqual(2))
    expect(ExpiringStorage.get('authorization')).toBe('auth-1')
    expect(here.currentRoute.value.path).toBe('/home')
    flagless = false
    expect(await info).toEqual(user)
  })

  it('without a stored sign-in is refused without a call', async () => {
    expect(await askUserInfo()).toEqual({ kind: 'refused', msg: '未登录' })
    expect(bridge.callsOf('proxy_api')).toEqual([])
  })

  it('a call that hangs counts as no answer after its time limit', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
    bridge.on('proxy_api', () => new Promise(() => {}))
    const asked = askUserInfo(10_000)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(await asked).toEqual({ kind: 'unanswered', error: '请求超时' })
    expect(ExpiringStorage.get('authorization')).toBe('auth-1')
  })
})
