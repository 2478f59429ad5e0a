import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, withDirectives } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, type Pinia } from 'pinia'
import { createMemoryHistory, type Router } from 'vue-router'
import { NCollapse, NCollapseItem, NLayout } from 'naive-ui'
import SideMenu from '../src/components/SideMenu.vue'
import Card from '../src/components/tunnel/Card.vue'
import { keyboardCollapse } from '../src/directives/keyboardCollapse'
import { makeRouter } from '../src/router'
import { loadPages } from './titleBarHost'
import { useSessionStore } from '../src/stores/session'
import { placeholderNode } from '../src/services/nodes'
import type { NodeInfo } from '../src/services/types'

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
})

const press = (el: Element, key: string) => el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))

async function openMenu(signedIn: boolean): Promise<{ router: Router; pinia: Pinia }> {
  const pinia = createPinia()
  if (signedIn) useSessionStore(pinia).userInfo = { token: 't' } as never
  const router = makeRouter(createMemoryHistory())
  await loadPages(router)
  await router.push('/home')
  wrapper = mount(defineComponent({ render: () => h(NLayout, { hasSider: true }, () => h(SideMenu)) }), {
    global: { plugins: [router, pinia] },
    attachTo: document.body,
  })
  await flushPromises()
  return { router, pinia }
}
const menuItem = (key: string) => document.querySelector(`[data-test="menu-${key}"]`)!.closest('.n-menu-item')!

describe('keyboard', () => {
  it('reaches every side menu item with Tab and opens its page with Enter or Space', async () => {
    const { router } = await openMenu(true)
    const items = [...document.querySelectorAll('.n-menu-item')] as HTMLElement[]
    expect(items.map((i) => i.tabIndex)).toEqual(items.map(() => 0))
    press(menuItem('settings'), 'Enter')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('Settings')
    press(menuItem('info'), ' ')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('Info')
    press(menuItem('frpc'), 'a')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('Info')
  })

  it('passes over a disabled side menu item and does not open it', async () => {
    const { router } = await openMenu(false)
    const item = menuItem('newproxy') as HTMLElement
    expect(item.tabIndex).toBe(-1)
    expect(item.getAttribute('aria-disabled')).toBe('true')
    press(item, 'Enter')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('Home')
  })

  it('chooses a node card with Enter or Space', async () => {
    const chosen: number[] = []
    const node: NodeInfo = { ...placeholderNode(), id: 3, name: '香港 1' }
    wrapper = mount(Card, { props: { node, fallback: (n: NodeInfo) => chosen.push(n.id) }, attachTo: document.body })
    const card = wrapper.get('[data-test="node-card-3"]').element as HTMLElement
    expect(card.tabIndex).toBe(0)
    expect(card.getAttribute('role')).toBe('button')
    press(card, 'Enter')
    press(card, ' ')
    expect(chosen).toEqual([3, 3])
  })

  it('opens and closes a section from its focused header, which says whether it is open', async () => {
    wrapper = mount(
      defineComponent({
        render: () =>
          withDirectives(
            h(NCollapse, null, () => [
              h(NCollapseItem, { title: '一', name: 'a' }, () => h('p', { class: 'body-a' }, '内容')),
              h(NCollapseItem, { title: '二', name: 'b' }, () => h('p', { class: 'body-b' }, '内容')),
            ]),
            [[keyboardCollapse]],
          ),
      }),
      { attachTo: document.body },
    )
    await flushPromises()
    const headers = [...document.querySelectorAll('.n-collapse-item__header-main')] as HTMLElement[]
    expect(headers.map((e) => [e.tabIndex, e.getAttribute('role'), e.getAttribute('aria-expanded')])).toEqual([
      [0, 'button', 'false'],
      [0, 'button', 'false'],
    ])
    press(headers[0], 'Enter')
    await flushPromises()
    await new Promise((r) => setTimeout(r, 0))
    expect(document.querySelector('.body-a')).not.toBeNull()
    expect(headers[0].getAttribute('aria-expanded')).toBe('true')
    press(headers[1], ' ')
    await flushPromises()
    expect(document.querySelector('.body-b')).not.toBeNull()
    press(headers[0], ' ')
    await flushPromises()
    await new Promise((r) => setTimeout(r, 0))
    expect(headers[0].getAttribute('aria-expanded')).toBe('false')
  })
})
