// Mounts the settings page (or the sign-in page) with the frame's providers, a memory router
// and a fake bridge that answers every query of the page's mount.
import { afterAll, afterEach, beforeEach } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { NDialogProvider, NLoadingBarProvider, NMessageProvider } from 'naive-ui'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { FakeBridge } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import Settings from '../src/pages/Settings.vue'
import Login from '../src/pages/Login.vue'
import { setDeployment } from '../src/services/deployment'
import { pageReload } from '../src/components/settings/signInStorage'

export const deployment = {
  console: 'https://console.example.test',
  public_api: 'https://papi.example.test',
  dev_api: 'https://api.example.test',
  access: 'https://access.example.test',
  idp_account: 'https://account.idp.example.test',
  operator_api: 'https://api.operator.example.test',
}

export interface Harness {
  bridge: FakeBridge
  router: Router
  pinia: Pinia
  env: Record<string, string | null>
  setEnvCalls: () => [string, string][]
  reloads: () => number
  wrapper?: VueWrapper
}

export function makeHarness(): Harness {
  localStorage.clear()
  sessionStorage.clear()
  setDeployment(deployment)
  const env: Record<string, string | null> = {}
  const bridge = new FakeBridge()
    .on('get_qel_version', () => '0.8.1')
    .on('check_auto_start', () => false)
    .on('plugin:deep-link|is_registered', () => false)
    .on('check_and_download', () => 'frpc 已存在')
    .on('get_frpc_cli_version', () =>
      JSON.stringify({ filename: 'frpc_linux_amd64', path: '/data/frpc_linux_amd64', version: '0.51.2' }),
    )
    .on('get_app_data_dir', () => '/data')
    .on('get_env', ({ key }) => env[key] ?? null)
    .on('set_env', ({ key, value }) => void (env[key] = value))
    .on('check_proxy_bypass', () => env.BYPASS_PROXY === 'true')
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/settings', component: Settings },
      { path: '/home', component: { render: () => h('div', { 'data-test': 'page-Home' }) } },
      { path: '/proxylist', component: { render: () => h('div', { 'data-test': 'page-ProxyList' }) } },
      { path: '/login', component: Login },
      { path: '/oauth_callback', component: Login },
    ],
  })
  const pinia = createPinia()
  setActivePinia(pinia)
  let reloads = 0
  pageReload.reload = () => void reloads++
  return {
    bridge,
    router,
    pinia,
    env,
    setEnvCalls: () => bridge.callsOf('set_env').map((c) => [c.args.key, c.args.value]),
    reloads: () => reloads,
  }
}

export async function open(t: Harness, path = '/settings') {
  await t.router.push(path)
  const Host = defineComponent({
    render: () =>
      h(NLoadingBarProvider, () =>
        h(NDialogProvider, () => h(NMessageProvider, { max: 20 }, () => h(RouterView))),
      ),
  })
  t.wrapper = mount(Host, { attachTo: document.body, global: { plugins: [t.router, t.pinia] } })
  await flushPromises()
  await flushPromises()
  return t.wrapper
}


export const bodyText = () => document.body.textContent ?? ''

// The buttons of the open dialogs, found by their text.
export function dialogButton(text: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>('.n-dialog__action .n-button')].find(
    (b) => b.textContent?.trim() === text,
  )
  if (!found) throw new Error(`no dialog button ${text}: ${bodyText()}`)
  return found
}

export async function click(t: Harness, css: string) {
  await t.wrapper!.get(css).trigger('click')
  await flushPromises()
}

export { deferred } from './fakeBridge'

// A fresh harness for every test of the file, torn down with the fakes and timers it used.
export function useHarness(): { readonly t: Harness } {
  const holder = {} as { t: Harness }
  beforeEach(() => {
    holder.t = makeHarness()
  })
  afterEach(() => tearDownPage(holder.t.wrapper, holder.t.bridge))
  // Messages hide themselves on timers of their own (3 s at the most): they run out before
  // the file's page environment is torn down.
  afterAll(() => new Promise<void>((r) => setTimeout(r, 3200)))
  return holder
}
