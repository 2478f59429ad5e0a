// Mounts the title bar inside the providers and the router it runs with in the frame, on a
// fake bridge that answers the bar's own start-up calls.
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, type Router } from 'vue-router'
import { createPinia, type Pinia } from 'pinia'
import { NDialogProvider, NMessageProvider, NNotificationProvider } from 'naive-ui'
import TitleBar from '../src/components/TitleBar.vue'
import { makeRouter } from '../src/router'
import { FakeBridge, flush } from './fakeBridge'

// The window, the run's links (none), the update check (nothing new) and the page's events.
export function titleBarBridge() {
  return new FakeBridge()
    .on('plugin:window|is_maximized', () => false)
    .on('plugin:window|show', () => null)
    .on('plugin:window|hide', () => null)
    .on('plugin:window|set_focus', () => null)
    .on('plugin:deep-link|get_current', () => null)
    .on('check_update', () => null)
    .on('emit_event', () => null)
}

// Lets the bridge round trips and the renders they cause run.
export async function settle() {
  for (let i = 0; i < 4; i++) {
    await flush()
    await flushPromises()
  }
}

// The pages the router loads when first opened, loaded now: a test's fake timers do not wait
// for an import.
export async function loadPages(router: Router) {
  const loaders = router
    .getRoutes()
    .flatMap((r) => Object.values(r.components ?? {}))
    .filter((c): c is () => Promise<unknown> => typeof c === 'function')
  await Promise.all(loaders.map((load) => load()))
}

// `setup` runs in the host's own setup, as the frame's does before the bar is created.
export async function mountTitleBar(path = '/home', pinia: Pinia = createPinia(), setup?: () => void) {
  const router: Router = makeRouter(createMemoryHistory())
  await loadPages(router)
  await router.push(path)
  const Host = defineComponent({
    setup: () => {
      setup?.()
    },
    render: () =>
      h(NDialogProvider, null, () =>
        h(NNotificationProvider, null, () => h(NMessageProvider, null, () => h(TitleBar))),
      ),
  })
  const wrapper = mount(Host, { global: { plugins: [router, pinia] }, attachTo: document.body })
  return { wrapper, router, pinia }
}

// Text shown anywhere in the document: dialogs, notifications and messages live in the body.
export const shown = () => document.body.textContent ?? ''

export function buttonByText(text: string): HTMLElement | undefined {
  return [...document.querySelectorAll<HTMLElement>('button')].find(
    (b) => b.textContent?.trim() === text && !b.closest('[style*="display: none"]'),
  )
}

// Dialogs on screen; a closed one may stay in the document, hidden.
export const openDialogs = () =>
  [...document.querySelectorAll<HTMLElement>('.n-dialog')].filter((d) => d.style.display !== 'none')
