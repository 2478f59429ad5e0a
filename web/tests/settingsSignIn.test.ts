import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { NDialogProvider, NMessageProvider } from 'naive-ui'
import { createPinia } from 'pinia'
import { flush } from './fakeBridge'
import { bodyText, click, deferred, dialogButton, open, useHarness, type Harness } from './settingsHarness'
import AccountCard from '../src/components/settings/AccountCard.vue'
import { confirmLeave, leaveCase } from '../src/components/settings/leaveGuard'
import { avatarUrl, checkKeloAddress, isAllowedSignInAddress } from '../src/services/settingsPage'
import { ExpiringStorage } from '../src/services/storage'
import { useSessionStore } from '../src/stores/session'

const harness = useHarness()
let t: Harness
beforeEach(() => (t = harness.t))

const storedAuthorization = () => ExpiringStorage.get('authorization')

// Lets answers, events and the shell's window reports of a few turns arrive.
async function settle() {
  for (let i = 0; i < 4; i++) {
    await flush()
    await flushPromises()
  }
}

describe('Kelo address check', () => {
  const console = 'https://console.example.test'
  it.each([
    ['https://console.example.test/kelo?keloaccess=1', 'ok'],
    ['https://CONSOLE.example.test/kelo?keloaccess', 'ok'],
    ['https://a.console.example.test/x?keloaccess=abc', 'ok'],
    ['https://evilconsole.example.test/x?keloaccess=1', 'refused'],
    ['https://console.example.test.evil.test/?keloaccess=1', 'refused'],
    ['https://console.example.test/kelo?access=1', 'refused'],
    ['http://console.example.test/kelo?keloaccess=1', 'refused'],
    ['javascript:alert(1)//console.example.test?keloaccess=1', 'refused'],
    ['not an address', 'unparsable'],
  ])('%s is %s', (address, verdict) => expect(checkKeloAddress(address, console)).toBe(verdict))
})

describe('sign-in window address check', () => {
  it.each([
    ['https://account.idp.example.test/login?x=1', true],
    ['https://console.example.test/oauth', true],
    ['http://account.idp.example.test/login', false],
    ['https://account.idp.example.test:444/login', false],
    ['https://evil.test/login', false],
    ['file:///etc/passwd', false],
    ['', false],
  ])('%s allowed: %s', (address, allowed) => expect(isAllowedSignInAddress(address)).toBe(allowed))
})

describe('account card', () => {
  const user = {
    id: 7,
    username: 'alice',
    email: 'a+b&s=1@x.test',
    friendlyGroup: '普通用户',
    used: 2,
    proxies: 10,
    outLimit: 1024,
    inLimit: 131072,
    regTime: '2024-01-02 03:04:05',
    traffic: 1536,
  }

  it('shows the header, the labelled values and an avatar address with the e-mail encoded', async () => {
    const w = mount(
      defineComponent({ render: () => h(NDialogProvider, () => h(NMessageProvider, () => h(AccountCard, { user }))) }),
      { attachTo: document.body, global: { plugins: [createPinia()] } },
    )
    await flushPromises()
    expect(w.get('[data-test="account-header"]').text()).toMatch(/^#7 alice\s*普通用户$/)
    const value = (label: string) => w.get(`[data-test="account-value-${label}"]`).text()
    expect(value('隧道数')).toBe('2 / 10')
    expect(value('带宽速率 (上 / 下)')).toBe('8 Mbps / 1Gb Mbps')
    expect(value('注册时间')).toBe('2024-01-02 03:04:05')
    expect(value('剩余流量')).toBe('1.50GiB')
    expect(avatarUrl(user.email)).toBe('https://api.operator.example.test/avatar/?email=a%2Bb%26s%3D1%40x.test&s=256')
    expect(w.get('[data-test="account-avatar"] img').attributes('src')).toBe(avatarUrl(user.email))
    w.unmount()
  })

  it('shows the card once user information arrives after the page, without a stored copy', async () => {
    await open(t)
    expect(t.wrapper!.find('[data-test="sign-in-form"]').exists()).toBe(true)
    useSessionStore().userInfo = { id: 3, username: 'bob', token: 'tok' }
    await flushPromises()
    expect(t.wrapper!.find('[data-test="sign-in-form"]').exists()).toBe(false)
    expect(t.wrapper!.get('[data-test="account-header"]').text()).toContain('#3 bob')
  })

  it('signs out after confirmation: logout sent with the old authorization, storage cleared, reload', async () => {
    ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
    localStorage.setItem('userToken', 'auth-1')
    t.bridge.on('proxy_api', () => ({ data: { flag: true, msg: '' }, headers: {} }))
    await open(t)
    useSessionStore().userInfo = { id: 1, username: 'alice', token: 'tok' }
    await flushPromises()
    await click(t, '[data-test="sign-out"]')
    expect(bodyText()).toContain('确定要退出登录吗？')
    dialogButton('确定').click()
    await flushPromises()
    expect(t.bridge.callsOf('proxy_api')[0].args).toMatchObject({ url: 'logout', headers: { Authorization: 'auth-1' } })
    expect(localStorage.getItem('authorization')).toBeNull()
    expect(localStorage.getItem('userToken')).toBeNull()
    expect(bodyText()).toContain('已成功退出登录')
    expect(t.reloads()).toBe(1)
  })
})

describe('Kelo sign-in', () => {
  function serveKelo(url = 'https://console.example.test/kelo?keloaccess=1') {
    let n = 0
    t.bridge.on('kelo_request_login', () => ({ authorization_url: url, request_uuid: `req-${++n}` }))
    t.bridge.on('plugin:opener|open_url', () => null)
    t.bridge.on('plugin:window|show', () => null).on('plugin:window|set_focus', () => null)
    t.bridge.on('kelo_cancel_wait', () => null)
  }

  it('refuses an address off the console and opens nothing', async () => {
    serveKelo('https://evilconsole.example.test/kelo?keloaccess=1')
    await open(t)
    await click(t, '[data-test="kelo-start"]')
    expect(bodyText()).toContain('获取到的授权地址异常，已停止打开。请稍后重试。')
    expect(t.bridge.callsOf('plugin:opener|open_url')).toEqual([])
    expect(t.bridge.callsOf('kelo_wait_authorization')).toEqual([])
    expect(t.wrapper!.find('[data-test="kelo-waiting"]').exists()).toBe(false)
  })

  it('opens the address, waits, stores the authorization and reloads', async () => {
    serveKelo()
    const wait = deferred<string>()
    t.bridge.on('kelo_wait_authorization', () => wait.promise)
    await open(t)
    await click(t, '[data-test="kelo-start"]')
    await click(t, '[data-test="kelo-start"]')
    expect(t.bridge.callsOf('kelo_request_login')).toHaveLength(1)
    expect(t.bridge.callsOf('plugin:opener|open_url')[0].args.url).toBe('https://console.example.test/kelo?keloaccess=1')
    expect(t.bridge.callsOf('kelo_wait_authorization')[0].args).toEqual({ requestUuid: 'req-1' })
    expect(t.wrapper!.get('[data-test="kelo-waiting"]').text()).toContain('正在等待授权')
    wait.resolve('auth-kelo')
    await flushPromises()
    expect(storedAuthorization()).toBe('auth-kelo')
    expect(localStorage.getItem('userToken')).toBe('auth-kelo')
    expect(t.reloads()).toBe(1)
  })

  it('a wait that ends after a cancel leaves the next request alone', async () => {
    serveKelo()
    const waits = [deferred<string>(), deferred<string>()]
    t.bridge.on('kelo_wait_authorization', ({ requestUuid }) => waits[requestUuid === 'req-1' ? 0 : 1].promise)
    await open(t)
    await click(t, '[data-test="kelo-start"]')
    await click(t, '[data-test="kelo-cancel"]')
    expect(t.bridge.callsOf('kelo_cancel_wait')[0].args).toEqual({ requestUuid: 'req-1' })
    expect(bodyText()).toContain('已取消远程登录')
    await click(t, '[data-test="kelo-start"]')
    expect(t.bridge.callsOf('kelo_wait_authorization').map((c) => c.args.requestUuid)).toEqual(['req-1', 'req-2'])

    waits[0].reject('用户已取消')
    await flushPromises()
    expect(bodyText()).toContain('远程登录发起失败')
    expect(t.wrapper!.find('[data-test="kelo-waiting"]').exists()).toBe(true)
    await click(t, '[data-test="section-frpc"] .n-collapse-item__header-main')
    const log = document.querySelector('[data-test="run-log"]')!.textContent
    expect(log).toMatch(/\[Kelo\] 用户请求取消远程登录[\s\S]*\[Kelo\] 发起登录失败: 用户已取消/)

    // Cancelling now names the newer request.
    await click(t, '[data-test="kelo-cancel"]')
    expect(t.bridge.callsOf('kelo_cancel_wait').at(-1)!.args).toEqual({ requestUuid: 'req-2' })
    waits[1].resolve('late-auth')
    await flushPromises()
    expect(storedAuthorization()).toBeUndefined()
    expect(t.reloads()).toBe(0)
  })
})

describe('leave guard', () => {
  it.each([
    [true, true, 'download'],
    [true, false, 'download'],
    [false, true, 'kelo'],
    [false, false, 'free'],
  ] as const)('downloading %s, waiting %s: %s', (d, k, c) => expect(leaveCase(d, k)).toBe(c))

  function fakeDialog(choose: 'positive' | 'negative' | 'close') {
    const shown: any[] = []
    const api: any = {
      warning: (o: any) => {
        shown.push(o)
        if (choose === 'positive') o.onPositiveClick()
        else if (choose === 'negative') o.onNegativeClick()
        else o.onClose()
      },
    }
    return { api, shown }
  }

  it('lets a free navigation go without asking', async () => {
    const d = fakeDialog('positive')
    expect(await confirmLeave(d.api, { downloading: false, keloWaiting: false }, async () => {})).toBe(true)
    expect(d.shown).toEqual([])
  })

  it.each([
    ['positive', false],
    ['negative', true],
    ['close', false],
  ] as const)('during a download, %s: leaves %s', async (choice, leaves) => {
    const d = fakeDialog(choice)
    const cancel = vi.fn(async () => {})
    expect(await confirmLeave(d.api, { downloading: true, keloWaiting: true }, cancel)).toBe(leaves)
    expect(d.shown[0]).toMatchObject({ positiveText: '继续下载', negativeText: '离开' })
    expect(cancel).not.toHaveBeenCalled()
  })

  it.each([
    ['positive', false, 0],
    ['negative', true, 1],
  ] as const)('during a Kelo wait, %s: leaves %s and cancels %i times', async (choice, leaves, cancels) => {
    const d = fakeDialog(choice)
    const cancel = vi.fn(async () => {})
    expect(await confirmLeave(d.api, { downloading: false, keloWaiting: true }, cancel)).toBe(leaves)
    expect(d.shown[0]).toMatchObject({ positiveText: '继续等待', negativeText: '离开并取消' })
    expect(cancel).toHaveBeenCalledTimes(cancels)
  })

  it('on the page, "离开并取消" cancels the held request and navigates', async () => {
    t.bridge.on('kelo_request_login', () => ({ authorization_url: 'https://console.example.test/?keloaccess=1', request_uuid: 'r1' }))
    t.bridge.on('plugin:opener|open_url', () => null).on('kelo_cancel_wait', () => null)
    t.bridge.on('kelo_wait_authorization', () => new Promise(() => {}))
    await open(t)
    await click(t, '[data-test="kelo-start"]')
    const going = t.router.push('/home')
    await flushPromises()
    expect(bodyText()).toContain('正在等待远程登录授权，离开页面将取消本次登录。确定要离开吗？')
    dialogButton('离开并取消').click()
    await going
    await flushPromises()
    expect(t.router.currentRoute.value.path).toBe('/home')
    expect(t.bridge.callsOf('kelo_cancel_wait')[0].args).toEqual({ requestUuid: 'r1' })
  })
})

describe('browser sign-in', () => {
  let windows: string[]
  beforeEach(() => {
    windows = []
    t.bridge
      .on('plugin:window|get_all_windows', () => ['main', ...windows])
      .on('plugin:window|set_focus', () => null)
      .on('plugin:window|close', () => null)
      .on('start_local_oauth_server', () => 'http://127.0.0.1:4321')
      .on('plugin:webview|create_webview_window', (args) => {
        windows.push(args.label)
        setTimeout(() => t.bridge.fire('webview://created', { label: args.label }))
        return null
      })
  })

  function serveLoginAddress(data: unknown, flag = true) {
    const asked: string[] = []
    vi.stubGlobal('fetch', (url: string) => {
      asked.push(url)
      return Promise.resolve(new Response(JSON.stringify({ flag, msg: flag ? '' : '服务暂停', data })))
    })
    return asked
  }

  it('opens one window on an allowed address and is signed in by the native exchange', async () => {
    const asked = serveLoginAddress('https://account.idp.example.test/authorize?x=1')
    await open(t)
    await click(t, '[data-test="oauth-start"]')
    await flush()
    expect(asked).toEqual([
      `https://papi.example.test/oauth2/login?redirect_url=${encodeURIComponent('http://127.0.0.1:4321/oauth_callback')}`,
    ])
    expect(t.bridge.callsOf('plugin:webview|create_webview_window')[0].args).toMatchObject({
      label: 'oauth-login',
      url: 'https://account.idp.example.test/authorize?x=1',
      title: 'SolvaneID 登录',
      width: 520,
      height: 720,
      decorations: true,
      resizable: true,
      center: true,
    })
    await flushPromises()
    expect(bodyText()).toContain('已打开登录窗口')

    // Another attempt's callback and a refused exchange are not a sign-in.
    t.bridge.fire('oauth-code', { code: 'c0', url: 'http://127.0.0.1:9999/oauth_callback?code=c0' })
    t.bridge.fire('oauth-auth', { flag: false, msg: 'x' })
    t.bridge.fire('oauth-auth', { authorization: 'bad', data: '', flag: false, msg: '' })
    await flush()
    expect(storedAuthorization()).toBeUndefined()

    t.bridge.fire('oauth-code', { code: 'c1', url: 'http://127.0.0.1:4321/oauth_callback?code=c1' })
    t.bridge.fire('oauth-auth', { authorization: 'auth-oauth', data: '', flag: true, msg: '' })
    await flush()
    await flushPromises()
    expect(t.bridge.callsOf('oauth_callback')).toEqual([])
    expect(storedAuthorization()).toBe('auth-oauth')
    expect(localStorage.getItem('userToken')).toBe('auth-oauth')
    expect(t.bridge.callsOf('plugin:window|close')[0].args).toEqual({ label: 'oauth-login' })
    expect(t.reloads()).toBe(1)
  })

  it('a press while the window is open only focuses it; two quick presses start one attempt', async () => {
    serveLoginAddress('https://account.idp.example.test/authorize')
    await open(t)
    const button = t.wrapper!.get('[data-test="oauth-start"]')
    await button.trigger('click')
    await button.trigger('click')
    await settle()
    expect(t.bridge.callsOf('start_local_oauth_server')).toHaveLength(1)
    expect(t.bridge.callsOf('plugin:webview|create_webview_window')).toHaveLength(1)

    await click(t, '[data-test="oauth-start"]')
    expect(t.bridge.callsOf('start_local_oauth_server')).toHaveLength(1)
    expect(t.bridge.callsOf('plugin:window|set_focus').map((c) => c.args)).toEqual([{ label: 'oauth-login' }])
  })

  it('a new attempt ends the listeners of the one before', async () => {
    serveLoginAddress('https://account.idp.example.test/authorize')
    await open(t)
    await click(t, '[data-test="oauth-start"]')
    await settle()
    expect(t.bridge.listening('oauth-auth')).toBe(1)
    windows = []
    await click(t, '[data-test="oauth-start"]')
    await settle()
    expect(t.bridge.callsOf('start_local_oauth_server')).toHaveLength(2)
    expect(t.bridge.listening('oauth-auth')).toBe(1)
    expect(t.bridge.listening('oauth-code')).toBe(1)
    expect(t.bridge.listening('deep-link://new-url')).toBe(1)
  })

  it('refuses a sign-in address outside the service hosts', async () => {
    serveLoginAddress('https://phish.example.org/login')
    await open(t)
    await click(t, '[data-test="oauth-start"]')
    await flush()
    expect(bodyText()).toContain('登录地址不属于登录服务，已拒绝打开')
    expect(t.bridge.callsOf('plugin:webview|create_webview_window')).toEqual([])
  })

  it('shows the service refusal of the address request', async () => {
    serveLoginAddress(null, false)
    await open(t)
    await click(t, '[data-test="oauth-start"]')
    await flush()
    expect(bodyText()).toContain('无法获取登录URL: 服务暂停')
  })

  it('redeems a code from an opened link, taking the authorization only with flag true', async () => {
    serveLoginAddress('https://account.idp.example.test/authorize')
    const answers = [
      { authorization: 'refused', flag: false, msg: 'code used', data: '' },
      { authorization: '', flag: true, msg: '', data: 'auth-link' },
    ]
    t.bridge.on('oauth_callback', () => answers.shift())
    await open(t)
    await click(t, '[data-test="oauth-start"]')
    await flush()
    t.bridge.fire('deep-link://new-url', ['pelimor://oauth_callback?code=k1'])
    await flush()
    await flushPromises()
    expect(t.bridge.callsOf('oauth_callback')[0].args).toEqual({ code: 'k1', redirectUrl: 'http://127.0.0.1:4321/oauth_callback' })
    expect(bodyText()).toContain('登录失败：未获得授权信息')
    expect(storedAuthorization()).toBeUndefined()
    t.bridge.fire('deep-link://new-url', ['pelimor://oauth_callback?code=k2'])
    await flush()
    await flushPromises()
    expect(storedAuthorization()).toBe('auth-link')
  })
})

describe('paste sign-in', () => {
  async function paste(text: string) {
    await open(t)
    await t.wrapper!.get('[data-test="paste-input"] input').setValue(text)
    await click(t, '[data-test="paste-sign-in"]')
  }

  it('asks for a text first', async () => {
    await paste('')
    expect(bodyText()).toContain('请输入 Authorization')
    expect(t.bridge.callsOf('proxy_api')).toEqual([])
  })

  it('shows the refusal of the service and stores nothing', async () => {
    t.bridge.on('proxy_api', () => ({ data: { flag: false, msg: '会话密钥无效' }, headers: {} }))
    await paste('bad-auth')
    expect(t.bridge.callsOf('proxy_api')[0].args).toEqual({
      url: 'getUserInfo',
      method: 'POST',
      headers: { Authorization: 'bad-auth' },
      body: {},
    })
    expect(bodyText()).toContain('会话密钥无效')
    expect(localStorage.getItem('authorization')).toBeNull()
    expect(localStorage.getItem('userToken')).toBeNull()
    expect(t.reloads()).toBe(0)
  })

  it('signs in with an accepted text', async () => {
    t.bridge.on('proxy_api', () => ({ data: { flag: true, msg: '', data: {} }, headers: {} }))
    await paste('good-auth')
    expect(storedAuthorization()).toBe('good-auth')
    expect(localStorage.getItem('userToken')).toBe('good-auth')
    expect(t.reloads()).toBe(1)
  })
})

describe('sign-in page', () => {
  it('redeems the code once without a redirect address and goes to the remembered route', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    sessionStorage.setItem('redirectPath', '/proxylist')
    t.bridge.on('oauth_callback', () => ({ authorization: 'auth-login', flag: true, msg: '', data: '' }))
    await open(t, '/oauth_callback?code=abc')
    expect(t.bridge.callsOf('oauth_callback').map((c) => c.args)).toEqual([{ code: 'abc' }])
    expect(t.router.currentRoute.value.fullPath).toBe('/oauth_callback')
    expect(storedAuthorization()).toBe('auth-login')
    expect(localStorage.getItem('userToken')).toBeNull()
    expect(bodyText()).toContain('正在跳转到系统...')
    await vi.advanceTimersByTimeAsync(1000)
    await flushPromises()
    expect(t.router.currentRoute.value.path).toBe('/proxylist')
    expect(sessionStorage.getItem('redirectPath')).toBeNull()
    expect(t.reloads()).toBe(1)
  })

  it.each([
    [{ authorization: 'x', flag: false, msg: '', data: '' }, '登录失败'],
    [{ authorization: 'x', flag: false, msg: '授权码已过期', data: '' }, '授权码已过期'],
    [{ authorization: '', flag: true, msg: '', data: '' }, '未获取到授权信息'],
  ])('answer %j shows "%s" and stores nothing', async (answer, text) => {
    t.bridge.on('oauth_callback', () => answer)
    await open(t, '/login?code=abc')
    expect(t.wrapper!.get('[data-test="login-result"]').text()).toContain(text)
    expect(localStorage.getItem('authorization')).toBeNull()
  })

  it('redeems a code that a link brings while the page is already shown after a failure', async () => {
    const answers = [
      { authorization: '', flag: false, msg: '授权码无效或已被使用', data: '' },
      { authorization: 'auth-second', flag: true, msg: '', data: '' },
    ]
    t.bridge.on('oauth_callback', () => answers.shift())
    await open(t, '/oauth_callback?code=used')
    expect(t.wrapper!.get('[data-test="login-result"]').text()).toContain('授权码无效或已被使用')
    await t.router.push({ path: '/oauth_callback', query: { code: 'fresh' } })
    await flushPromises()
    expect(t.bridge.callsOf('oauth_callback').map((c) => c.args)).toEqual([{ code: 'used' }, { code: 'fresh' }])
    expect(storedAuthorization()).toBe('auth-second')
    expect(t.router.currentRoute.value.fullPath).toBe('/oauth_callback')
  })

  it('goes straight home while signed in, without redeeming', async () => {
    ExpiringStorage.set('authorization', 'a', { expires: 7 })
    t.bridge.on('oauth_callback', () => ({}))
    await open(t, '/oauth_callback?code=abc')
    expect(t.router.currentRoute.value.path).toBe('/home')
    expect(t.bridge.callsOf('oauth_callback')).toEqual([])
  })

  it('welcomes a visit without a code', async () => {
    await open(t, '/login')
    expect(t.wrapper!.get('[data-test="login-result"]').text()).toContain('请通过授权链接登录系统')
  })
})
