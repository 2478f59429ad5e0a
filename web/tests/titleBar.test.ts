import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, type Pinia } from 'pinia'
import { FakeBridge, flush } from './fakeBridge'
import TitleBar from '../src/components/TitleBar.vue'
import { useAppearanceStore } from '../src/stores/appearance'

let bridge: FakeBridge
let wrapper: VueWrapper
let maximized: boolean
let pinia: Pinia
const scheme = { get value() { return useAppearanceStore(pinia).colorScheme } }

beforeEach(async () => {
  maximized = false
  bridge = new FakeBridge()
    .on('plugin:window|is_maximized', () => maximized)
    .on('plugin:window|maximize', () => void (maximized = true))
    .on('plugin:window|unmaximize', () => void (maximized = false))
    .on('plugin:window|minimize', () => null)
    .on('plugin:window|close', () => null)
    .on('plugin:window|start_dragging', () => null)
  pinia = createPinia()
  useAppearanceStore(pinia).colorScheme = 'light'
  wrapper = mount(TitleBar, { global: { plugins: [pinia] } })
  await flushPromises()
})
afterEach(() => {
  wrapper.unmount()
  bridge.stop()
})

const windowCalls = () => bridge.calls.map((c) => c.cmd).filter((c) => c !== 'plugin:window|is_maximized' && !c.startsWith('plugin:event'))
const press = async (target: string, detail: number) => {
  await wrapper.get(target).trigger('mousedown', { button: 0, detail })
  await flushPromises()
}

describe('title bar', () => {
  it('toggles maximize from the button and re-reads the state after a resize', async () => {
    await wrapper.get('[data-test="maximize"]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test="maximize"]').trigger('click')
    await flushPromises()
    expect(windowCalls()).toEqual(['plugin:window|maximize', 'plugin:window|unmaximize'])
    maximized = true
    bridge.fire('window://resized', { label: 'main', width: 1920, height: 1080 })
    await flush()
    await flushPromises()
    await wrapper.get('[data-test="maximize"]').trigger('click')
    await flushPromises()
    expect(windowCalls().at(-1)).toBe('plugin:window|unmaximize')
  })

  it('drags on a press of the bar, toggles on a double press and leaves buttons alone', async () => {
    await press('[data-test="title-bar"]', 1)
    await press('[data-test="title-bar"]', 2)
    await press('[data-test="minimize"]', 1)
    await press('.title-brand', 1)
    expect(windowCalls()).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|maximize',
      'plugin:window|start_dragging',
    ])
    await wrapper.get('[data-test="title-bar"]').trigger('mousedown', { button: 2, detail: 1 })
    expect(windowCalls()).toHaveLength(3)
  })

  it('asks the window to close and switches the theme it is given', async () => {
    await wrapper.get('[data-test="close"]').trigger('click')
    await wrapper.get('[data-test="theme-toggle"]').trigger('click')
    await flushPromises()
    expect(windowCalls()).toEqual(['plugin:window|close'])
    expect(scheme.value).toBe('dark')
  })
})
