import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref, withDirectives } from 'vue'
import { DOMWrapper, flushPromises, mount } from '@vue/test-utils'
import type { App } from 'vue'
import type { Router } from 'vue-router'
import { createPinia, type Pinia } from 'pinia'
import { FakeBridge, flush } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import { loadPages } from './titleBarHost'
import { makeApp } from '../src/makeApp'
import { makeRouter } from '../src/router'
import { external } from '../src/directives/external'
import { setDeployment } from '../src/services/deployment'
import { ExpiringStorage } from '../src/services/storage'
import { useBackground } from '../src/composables/useBackground'
import { contextMenuGuard } from '../src/services/frame'
import { useLogsStore } from '../src/stores/logs'
import { useAppearanceStore } from '../src/stores/appearance'
// Loaded here, so that a start that lands on the settings page does not wait for its module.
import '../src/pages/Settings.vue'

let bridge: FakeBridge
let app: App | undefined
let wrapper: DOMWrapper<Element> | undefined
let router: Router
let pinia: Pinia

const user = { id: 1, username: 'alice', token: 'frpc-token', email: 'a@x' }

function darkDesktop(dark: boolean) {
  const listeners: ((e: { matches: boolean }) => void)[] = []
  const media = {
    matches: dark,
    addEventListener: (_: string, fn: any) => listeners.push(fn),
    removeEventListener: () => {},
  }
  vi.stubGlobal('matchMedia', () => media)
  return (next: boolean) => listeners.forEach((fn) => fn({ matches: next }))
}

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  setDeployment({ console: 'https://console.example.test' })
  bridge = new FakeBridge()
    .on('get_qel_version', () => '0.8.1')
    .on('plugin:window|is_maximized', () => false)
    .on('plugin:opener|open_url', () => null)
})

afterEach(() => {
  tearDownPage(app, bridge)
  app = undefined
  wrapper = undefined
})

// Keeps the frame on the page it starts at (without a sign-in it goes to the settings page,
// which makes queries and subscriptions of its own).
function storedSignIn() {
  ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
  bridge.on('proxy_api', () => ({ data: { flag: true, msg: '', data: user }, headers: {} }))
}

// Starts the page as its entry does: the address is the window's, the app is mounted at once
// and the router resolves the start address while the frame's setup already runs.
async function start(path = '/home') {
  history.replaceState(null, '', `/#${path}`)
  router = makeRouter()
  await loadPages(router)
  pinia = createPinia()
  app = makeApp(router, pinia)
  const el = document.createElement('div')
  el.id = 'app'
  document.body.appendChild(el)
  app.mount(el)
  wrapper = new DOMWrapper(el)
  await flushPromises()
  await flushPromises()
  return wrapper
}

describe('start of the frame', () => {
  it.each(['/frpc', '/proxylist?x=1'])(
    'without a stored sign-in at %s lands on the settings page and remembers the route',
    async (path) => {
      darkDesktop(false)
      await start(path)
      // The start page's own module loads first (pages are loaded when first opened).
      await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/settings'), { timeout: 5000 })
      expect(sessionStorage.getItem('redirectPath')).toBe(path)
      expect(bridge.callsOf('proxy_api')).toEqual([])
    },
  )

  it('with a stored sign-in keeps it while the service does not answer, and shows the user once it does', async () => {
    darkDesktop(false)
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
    localStorage.setItem('userToken', 'auth-1')
    let reachable = false
    bridge.on('proxy_api', () => {
      if (!reachable) throw 'error sending request for url: Connection refused'
      return { data: { flag: true, msg: '', data: user }, headers: {} }
    })
    await start('/info')
    await vi.advanceTimersByTimeAsync(5000)
    expect(router.currentRoute.value.path).toBe('/info')
    expect(ExpiringStorage.get('authorization')).toBe('auth-1')
    expect(localStorage.getItem('userToken')).toBe('auth-1')
    reachable = true
    await vi.advanceTimersByTimeAsync(10_000)
    expect(wrapper!.get('[data-test="watermark"]').text()).toContain('预览体验计划 alice')
    expect(router.currentRoute.value.path).toBe('/info')
  })

  it('keeps asking past a minute without an answer, backing off, and fills the pages in once it answers', async () => {
    darkDesktop(false)
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
    let reachable = false
    bridge.on('proxy_api', () => {
      if (!reachable) throw 'operation timed out'
      return { data: { flag: true, msg: '', data: user }, headers: {} }
    })
    await start('/home')
    await vi.advanceTimersByTimeAsync(180_000)
    // The frame and the title bar share one query: at 0, 5, 15, 35, 65 s and every 30 s after.
    expect(bridge.callsOf('proxy_api')).toHaveLength(8)
    expect(ExpiringStorage.get('authorization')).toBe('auth-1')
    expect(router.currentRoute.value.path).toBe('/home')
    expect(wrapper!.find('.disabled-menu-item').exists()).toBe(true)
    expect(wrapper!.find('[data-test="home-account"]').exists()).toBe(false)
    reachable = true
    await vi.advanceTimersByTimeAsync(30_000)
    expect(wrapper!.get('[data-test="watermark"]').text()).toContain('预览体验计划 alice')
    expect(wrapper!.find('.disabled-menu-item').exists()).toBe(false)
    expect(wrapper!.find('[data-test="home-account"]').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(120_000)
    expect(bridge.callsOf('proxy_api').filter((c) => c.args.url === 'getUserInfo')).toHaveLength(9)
  })

  it('with a sign-in the service refuses signs out locally', async () => {
    darkDesktop(false)
    ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
    localStorage.setItem('userToken', 'auth-1')
    bridge.on('proxy_api', () => ({ data: { flag: false, msg: '登录失效，请重新登录', data: null }, headers: {} }))
    await start('/info')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/settings'), { timeout: 5000 })
    expect(localStorage.getItem('authorization')).toBeNull()
    expect(localStorage.getItem('userToken')).toBeNull()
    expect(sessionStorage.getItem('redirectPath')).toBe('/info')
  })

  it('shows the user and version in the watermark and enables the new-tunnel item', async () => {
    darkDesktop(false)
    ExpiringStorage.set('authorization', 'auth-1', { expires: 7 })
    bridge.on('proxy_api', () => ({ data: { flag: true, msg: '', data: user }, headers: {} }))
    await start('/home')
    const mark = wrapper!.get('[data-test="watermark"]').text()
    expect(mark).toContain('Pelimor Qel')
    expect(mark).toContain('Beta v0.8.1 预览体验计划 alice')
    expect(router.currentRoute.value.path).toBe('/home')
    expect(wrapper!.find('.disabled-menu-item').exists()).toBe(false)
  })

  it('reads "获取失败" after three failed version queries', async () => {
    darkDesktop(false)
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    bridge.on('get_qel_version', () => {
      throw '解析配置文件失败: x'
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    storedSignIn()
    await start()
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(1000)
    }
    expect(bridge.callsOf('get_qel_version')).toHaveLength(3)
    expect(wrapper!.get('[data-test="watermark"]').text()).toContain('Beta v获取失败')
  })

  it('starts dark on a dark desktop and follows a switch while running', async () => {
    const flip = darkDesktop(true)
    await start()
    expect(document.documentElement.classList.contains('actual-dark')).toBe(true)
    flip(false)
    await nextTick()
    expect(document.documentElement.classList.contains('actual-dark')).toBe(false)
    expect(document.documentElement.classList.contains('actual-light')).toBe(true)
  })

  it('starts the log service', async () => {
    darkDesktop(false)
    storedSignIn()
    await start()
    expect(useLogsStore(pinia).initialized).toBe(true)
    expect(bridge.listening('log')).toBe(1)
  })
})

describe('side menu', () => {
  it('opens the console root without a sign-in and keeps the selection', async () => {
    darkDesktop(false)
    await start('/network')
    await router.push('/network')
    await flushPromises()
    const selectedBefore = wrapper!.find('.n-menu-item-content--selected').text()
    await wrapper!.get('[data-test="menu-webpanel"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([
      'https://console.example.test',
    ])
    expect(wrapper!.find('.n-menu-item-content--selected').text()).toBe(selectedBefore)
    expect(wrapper!.find('.disabled-menu-item').exists()).toBe(true)
  })

  it('opens the fast login with the stored authorization', async () => {
    darkDesktop(false)
    ExpiringStorage.set('authorization', 'a b&c', { expires: 7 })
    bridge.on('proxy_api', () => ({ data: { flag: true, msg: '', data: user }, headers: {} }))
    await start()
    await wrapper!.get('[data-test="menu-webpanel"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('plugin:opener|open_url').at(-1)!.args.url).toBe(
      'https://console.example.test/fastlogin?auth=a%20b%26c',
    )
  })

  it('keeps the authorization out of the console when the opener refuses', async () => {
    darkDesktop(false)
    ExpiringStorage.set('authorization', 'secret-auth', { expires: 7 })
    bridge.on('proxy_api', () => ({ data: { flag: true, msg: '', data: user }, headers: {} }))
    bridge.on('plugin:opener|open_url', (a) => {
      throw `cannot open ${a.url}`
    })
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await start()
    await wrapper!.get('[data-test="menu-webpanel"]').trigger('click')
    await flushPromises()
    const printed = err.mock.calls.flat().map(String).join('\n')
    expect(printed).toContain('打开网页面板失败:')
    expect(printed).not.toContain('secret-auth')
  })

  it('follows routes that have an item and stays put on the others', async () => {
    darkDesktop(false)
    await start('/settings')
    const selected = () => wrapper!.find('.n-menu-item-content--selected').text()
    expect(selected()).toBe('设置')
    await router.push('/info')
    await flushPromises()
    expect(selected()).toBe('关于')
    for (const p of ['/frpc', '/createproxy']) {
      await router.push(p)
      await flushPromises()
      expect(selected()).toBe('关于')
    }
  })
})

describe('background picture', () => {
  const picture = () => document.getElementById('background-image-layer')
  const tint = () => document.getElementById('overlay-color-layer')
  // Equal stacking order: the later of the two in the body paints above.
  const tintAbove = () =>
    !!(picture()!.compareDocumentPosition(tint()!) & Node.DOCUMENT_POSITION_FOLLOWING)

  it('applies the stored blur and opacity to a newly chosen picture', async () => {
    localStorage.setItem('backgroundBlur', '10')
    localStorage.setItem('backgroundOpacity', '70')
    const { control, applyImage } = useBackground(ref('light'))
    applyImage()
    expect(document.getElementById('background-image-layer')).toBeNull()
    control.setBackgroundImage('asset://localhost/%2Fhome%2Fa%2Fbackgrounds%2Fb.png')
    await nextTick()
    const layer = document.getElementById('background-image-layer')!
    expect(document.body.firstChild).toBe(layer)
    expect(layer.style.filter).toBe('blur(2.0px)')
    expect(layer.style.opacity).toBe('0.7')
    control.setBackgroundBlur(10)
    control.setBackgroundOpacity(150)
    await nextTick()
    expect(localStorage.getItem('backgroundBlur')).toBe('20')
    expect(localStorage.getItem('backgroundOpacity')).toBe('100')
    expect(layer.style.filter).toBe('blur(4.0px)')
    control.setBackgroundImage('')
    await nextTick()
    expect(document.getElementById('background-image-layer')).toBeNull()
  })

  it('keeps a quote in the address inside the CSS string', async () => {
    const { control } = useBackground(ref('light'))
    const address = 'https://x/a"b.png'
    control.setBackgroundImage(address)
    await nextTick()
    const layer = document.getElementById('background-image-layer')!
    // The address as CSS reads it back from the picture's own style.
    const m = /^url\("((?:[^"\\]|\\.)*)"\)$/.exec(layer.style.backgroundImage)
    expect(m?.[1].replace(/\\(.)/g, '$1')).toBe(address)
  })

  const notNumbers: [string, string, string, string, string][] = [
    ['an empty blur', '', '70', '', '0.7'],
    ['a blank opacity', '40', ' ', 'blur(8.0px)', ''],
    ['words', 'abc', 'half', '', ''],
    ['a unit', '12px', '50%', '', ''],
  ]
  it.each(notNumbers)('%s shows the picture plainly until a setter stores a number', async (_n, blur, opacity, filter, shown) => {
    localStorage.setItem('backgroundBlur', blur)
    localStorage.setItem('backgroundOpacity', opacity)
    localStorage.setItem('backgroundImage', 'https://x/a.png')
    const { control, applyImage } = useBackground(ref('light'))
    applyImage()
    const layer = document.getElementById('background-image-layer')!
    expect(layer.style.filter).toBe(filter)
    expect(layer.style.opacity).toBe(shown)
    control.setBackgroundBlur(50)
    control.setBackgroundOpacity(30)
    await nextTick()
    expect(layer.style.filter).toBe('blur(10.0px)')
    expect(layer.style.opacity).toBe('0.3')
  })

  it('lays the tint above a stored picture at start', async () => {
    darkDesktop(false)
    localStorage.setItem('backgroundImage', 'https://x/a.png')
    await start()
    expect(document.body.firstChild).toBe(picture())
    expect(tintAbove()).toBe(true)
  })

  it('keeps the tint above the picture when either is switched off and on again', async () => {
    const { control, applyImage, applyOverlay } = useBackground(ref('light'))
    applyOverlay()
    applyImage()
    control.setBackgroundImage('https://x/a.png')
    await nextTick()
    expect(tintAbove()).toBe(true)
    control.toggleOverlayColor(false)
    await nextTick()
    control.toggleOverlayColor(true)
    await nextTick()
    expect(tintAbove()).toBe(true)
    control.setBackgroundImage('')
    await nextTick()
    control.setBackgroundImage('https://x/b.png')
    await nextTick()
    expect(tintAbove()).toBe(true)
    expect(document.body.firstChild).toBe(picture())
  })

  it('marks the body and asks for compositing while a picture is shown: at start, when cleared and when chosen again', async () => {
    const shown = () => document.body.classList.contains('background-image-shown')
    const asked = () => bridge.callsOf('plugin:webview|set_accelerated_compositing').map((c) => c.args.enabled)
    localStorage.setItem('backgroundImage', 'https://x/a.png')
    await start()
    expect(shown()).toBe(true)
    expect(asked()).toEqual([true])
    const appearance = useAppearanceStore(pinia)
    appearance.setBackgroundImage('')
    await nextTick()
    expect(shown()).toBe(false)
    appearance.setBackgroundImage('https://x/b.png')
    await nextTick()
    expect(shown()).toBe(true)
    await flush()
    expect(asked()).toEqual([true, false, true])
  })

  it('asks to draw without compositing at a start without a picture', async () => {
    await start()
    await flush()
    expect(bridge.callsOf('plugin:webview|set_accelerated_compositing').map((c) => c.args.enabled)).toEqual([false])
  })

  it('switches the overlay layer with its setting and the scheme', async () => {
    const scheme = ref<'light' | 'dark'>('light')
    const { control, applyOverlay } = useBackground(scheme)
    applyOverlay()
    const layer = () => document.getElementById('overlay-color-layer')
    expect(layer()!.style.backgroundColor).toMatch(/^rgba\(255, ?255, ?255, ?0\.40?\)$/)
    scheme.value = 'dark'
    await nextTick()
    expect(layer()!.style.backgroundColor).toContain('30, 30, 30')
    control.toggleOverlayColor(false)
    await nextTick()
    expect(layer()).toBeNull()
    expect(document.body.classList.contains('overlay-color-enabled')).toBe(false)
    expect(localStorage.getItem('overlayColorEnabled')).toBe('false')
  })
})

describe('context menu and links', () => {
  const targets: [string, boolean, () => Element][] = [
    ['text input', true, () => Object.assign(document.createElement('input'), { type: 'text' })],
    ['input without a type', true, () => document.createElement('input')],
    ['text area', true, () => document.createElement('textarea')],
    ['password field', false, () => Object.assign(document.createElement('input'), { type: 'password' })],
    ['button', false, () => document.createElement('button')],
    ['plain text', false, () => document.createElement('span')],
  ]
  it.each(targets)('right click on a %s opens the menu: %s', (_n, opens, make) => {
    const el = make()
    document.body.appendChild(el)
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    Object.defineProperty(e, 'target', { value: el })
    contextMenuGuard(e)
    expect(e.defaultPrevented).toBe(!opens)
  })

  it('opens links to other hosts, and flagged ones, in the desktop browser once', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const more = ref(false)
    const host = mount(
      defineComponent({
        render: () =>
          withDirectives(
            h('div', [
              h('a', { href: 'https://other.invalid/x', id: 'out' }, 'out'),
              ...(more.value
                ? [
                    h('a', { href: `${location.origin}/#/home`, id: 'own' }, 'own'),
                    h('a', { href: `${location.origin}/page`, 'data-external': 'true', id: 'flag' }, 'flag'),
                  ]
                : []),
            ]),
            [[external]],
          ),
      }),
      { attachTo: document.body },
    )
    // links that arrive with a later update are taken over too
    more.value = true
    await nextTick()
    // Clicks the page does not take over reach the document, where the test stops the
    // web view's own navigation.
    let reached = false
    const stopNavigation = (e: Event) => {
      reached = true
      e.preventDefault()
    }
    document.addEventListener('click', stopNavigation)
    const takenOver = (id: string) => {
      reached = false
      document.getElementById(id)!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
      return !reached
    }
    expect(takenOver('out')).toBe(true)
    expect(takenOver('flag')).toBe(true)
    expect(takenOver('own')).toBe(false)
    expect(takenOver('out')).toBe(false)
    document.removeEventListener('click', stopNavigation)
    await flushPromises()
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([
      'https://other.invalid/x',
      `${location.origin}/page`,
    ])
    expect(document.getElementById('out')!.getAttribute('rel')).toBe('noopener noreferrer')
    host.unmount()
  })
})
