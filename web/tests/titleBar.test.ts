import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { createPinia, type Pinia } from 'pinia'
import type { Router } from 'vue-router'
import { flush, type FakeBridge } from './fakeBridge'
import { buttonByText, mountTitleBar, openDialogs, settle, shown, titleBarBridge } from './titleBarHost'
import { tearDownPage } from './pageTeardown'
import { useAppearanceStore } from '../src/stores/appearance'
import { readProgress } from '../src/composables/useUpdateNotice'
import { useExclusiveTasksStore } from '../src/stores/exclusiveTasks'

let bridge: FakeBridge
let wrapper: VueWrapper | undefined
let router: Router
let maximized: boolean
let pinia: Pinia
const scheme = { get value() { return useAppearanceStore(pinia).colorScheme } }

function makeBridge() {
  maximized = false
  return titleBarBridge()
    .on('plugin:window|is_maximized', () => maximized)
    .on('plugin:window|maximize', () => void (maximized = true))
    .on('plugin:window|unmaximize', () => void (maximized = false))
    .on('plugin:window|minimize', () => null)
    .on('plugin:window|close', () => null)
    .on('plugin:window|start_dragging', () => null)
}

async function start(path = '/home') {
  pinia = createPinia()
  useAppearanceStore(pinia).colorScheme = 'light'
  ;({ wrapper, router } = await mountTitleBar(path, pinia))
  await flushPromises()
  await flush()
  await flushPromises()
}

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  bridge = makeBridge()
})
afterEach(() => {
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

const windowCalls = () =>
  bridge.calls
    .map((c) => c.cmd)
    .filter((c) => c.startsWith('plugin:window|') && c !== 'plugin:window|is_maximized')
const press = async (target: string, detail: number) => {
  await wrapper!.get(target).trigger('mousedown', { button: 0, detail })
  await flushPromises()
}

describe('title bar', () => {
  it('toggles maximize from the button and re-reads the state after a resize', async () => {
    await start()
    await wrapper!.get('[data-test="maximize"]').trigger('click')
    await flushPromises()
    await wrapper!.get('[data-test="maximize"]').trigger('click')
    await flushPromises()
    expect(windowCalls()).toEqual(['plugin:window|maximize', 'plugin:window|unmaximize'])
    maximized = true
    bridge.fire('window://resized', { label: 'main', width: 1920, height: 1080 })
    await flush()
    await flushPromises()
    await wrapper!.get('[data-test="maximize"]').trigger('click')
    await flushPromises()
    expect(windowCalls().at(-1)).toBe('plugin:window|unmaximize')
  })

  it('drags on a press of the bar, toggles on a double press and leaves buttons alone', async () => {
    await start()
    await press('[data-test="title-bar"]', 1)
    await press('[data-test="title-bar"]', 2)
    await press('[data-test="minimize"]', 1)
    await press('.title-brand', 1)
    expect(windowCalls()).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|maximize',
      'plugin:window|start_dragging',
    ])
    await wrapper!.get('[data-test="title-bar"]').trigger('mousedown', { button: 2, detail: 1 })
    expect(windowCalls()).toHaveLength(3)
  })

  it('asks the window to close and switches the theme it is given', async () => {
    await start()
    await wrapper!.get('[data-test="close"]').trigger('click')
    await wrapper!.get('[data-test="theme-toggle"]').trigger('click')
    await flushPromises()
    expect(windowCalls()).toEqual(['plugin:window|close'])
    expect(scheme.value).toBe('dark')
  })

  it('names every icon button in Chinese, following the state it toggles', async () => {
    await start()
    const names = () => wrapper!.findAll('button').map((b) => [b.attributes('data-test'), b.attributes('aria-label')])
    expect(names()).toEqual([
      ['theme-toggle', '切换到深色主题'],
      ['reload', '刷新'],
      ['minimize', '最小化'],
      ['maximize', '最大化'],
      ['close', '关闭'],
    ])
    await wrapper!.get('[data-test="theme-toggle"]').trigger('click')
    await wrapper!.get('[data-test="maximize"]').trigger('click')
    await settle()
    expect(wrapper!.get('[data-test="theme-toggle"]').attributes('aria-label')).toBe('切换到浅色主题')
    expect(wrapper!.get('[data-test="maximize"]').attributes('aria-label')).toBe('还原')
  })

  it('shows the word mark and "Qel"', async () => {
    await start()
    expect(wrapper!.get('[data-test="word-mark"]').attributes('aria-label')).toBe('Pelimor')
    expect(wrapper!.get('.title-qel').text()).toBe('Qel')
  })
})

describe('close dialog', () => {
  const closeRequest = () => bridge.fire('window://close-requested', { label: 'main' })
  const choose = async (button: string) => {
    closeRequest()
    await settle()
    buttonByText(button)!.click()
    await settle()
  }

  it('opens one dialog however many close requests arrive', async () => {
    await start()
    expect(bridge.listening('window://close-requested')).toBe(1)
    closeRequest()
    closeRequest()
    closeRequest()
    await settle()
    expect(openDialogs()).toHaveLength(1)
    expect(shown()).toContain('二次确认')
    expect(shown()).toContain('确认退出程序？')
  })

  it('"最小化到托盘" hides the window', async () => {
    await start()
    await choose('最小化到托盘')
    expect(bridge.callsOf('plugin:window|hide')).toHaveLength(1)
    expect(bridge.callsOf('exit_app')).toHaveLength(0)
  })

  it('"彻底退出" forgets the start at login, ends the clients and then the program', async () => {
    localStorage.setItem('appStartedByAutostart', 'true')
    const order: string[] = []
    bridge.on('kill_all_processes', () => void order.push('kill')).on('exit_app', () => void order.push('exit'))
    await start()
    closeRequest()
    await settle()
    // a double click
    buttonByText('彻底退出')!.click()
    buttonByText('彻底退出')?.click()
    await settle()
    expect(order).toEqual(['kill', 'exit'])
    expect(localStorage.getItem('appStartedByAutostart')).toBeNull()
  })

  it('a failed stop of the clients keeps the program and the window', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.on('kill_all_processes', () => {
      throw '结束进程失败: pkill not found'
    })
    bridge.on('exit_app', () => null)
    await start()
    await choose('彻底退出')
    expect(bridge.callsOf('exit_app')).toHaveLength(0)
    expect(err.mock.calls.flat().join(' ')).toContain('结束进程失败')
  })

  it('Esc dismisses it and leaves everything as it was', async () => {
    await start()
    closeRequest()
    await settle()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    await settle()
    expect(openDialogs()).toHaveLength(0)
    expect(windowCalls()).toEqual([])
    expect(bridge.callsOf('exit_app')).toHaveLength(0)
    closeRequest()
    await settle()
    expect(openDialogs()).toHaveLength(1)
  })

  it('is registered while the update check still waits for the feed', async () => {
    bridge.on('check_update', () => new Promise(() => {}))
    await start()
    expect(bridge.listening('window://close-requested')).toBe(1)
    expect(bridge.listening('deep-link://new-url')).toBe(1)
    expect(bridge.listening('second-instance')).toBe(1)
  })

  it('ends its subscriptions with the bar', async () => {
    await start()
    wrapper!.unmount()
    await settle()
    for (const event of ['window://close-requested', 'deep-link://new-url', 'second-instance', 'need_download', 'update-progress'])
      expect(bridge.listening(event), event).toBe(0)
  })
})

describe('update notice', () => {
  it.each([
    ['42.5%', 7, 43],
    ['100.0%', 0, 100],
    ['0.4%', 9, 0],
    ['abc%', 7, 7],
    ['%', 7, 7],
    ['', 7, 7],
    [null, 7, 7],
    [12.6, 0, 13],
  ])('progress payload %j after %d reads %d', (payload, current, expected) => {
    expect(readProgress(payload, current)).toBe(expected)
  })

  it('offers the update, downloads it with progress and says when it is done', async () => {
    let finish!: () => void
    bridge
      .on('check_update', () => ({ title: '发现新版本', latest: '0.9.0', msg: '修复了若干问题' }))
      .on('download_and_install_update', () => new Promise<null>((r) => (finish = () => r(null))))
    await start()
    expect(shown()).toContain('发现新版本 v0.9.0')
    expect(shown()).toContain('修复了若干问题')
    buttonByText('立即更新')!.click()
    buttonByText('立即更新')?.click()
    await settle()
    expect(bridge.callsOf('download_and_install_update')).toHaveLength(1)
    expect(shown()).toContain('正在下载更新...')
    expect(shown()).not.toContain('发现新版本 v0.9.0')
    bridge.fire('update-progress', '42.5%')
    await settle()
    expect(shown()).toContain('正在下载更新... 43%')
    bridge.fire('update-progress', 'abc%')
    await settle()
    expect(shown()).toContain('正在下载更新... 43%')
    finish()
    await settle()
    expect(shown()).not.toContain('正在下载更新...')
    expect(shown()).toContain('更新已下载完成，重启应用后生效')
  })

  it('while the settings page installs an update, the notice starts no second install', async () => {
    bridge
      .on('check_update', () => ({ title: '发现新版本', latest: '0.9.0', msg: '' }))
      .on('download_and_install_update', () => new Promise<null>(() => {}))
    await start()
    void useExclusiveTasksStore(pinia).run('launcher-update', () => new Promise(() => {}))
    buttonByText('立即更新')!.click()
    await settle()
    expect(bridge.callsOf('download_and_install_update')).toHaveLength(0)
    expect(shown()).toContain('更新正在下载中，请等待当前更新完成')
    expect(shown()).not.toContain('正在下载更新...')
  })

  it('shows the reason of a failed download until closed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge
      .on('check_update', () => ({ title: '发现新版本', latest: '0.9.0', msg: '' }))
      .on('download_and_install_update', () => {
        bridge.fire('update-error', '更新下载失败: signature verification failed: signed with another key')
        throw 'signature verification failed: signed with another key'
      })
    await start()
    buttonByText('立即更新')!.click()
    await settle()
    expect(shown()).toContain('更新失败')
    expect(shown()).toContain('更新下载失败: signature verification failed: signed with another key')
    expect(shown()).not.toContain('正在下载更新...')
    expect(shown()).not.toContain('更新已下载完成')
  })

  const feedError = "the update feed's package for linux-x86_64 lacks its url or signature"
  const signature = 'signature verification failed: signed with another key'
  it.each([
    ['a failure before the download, with no event', [], feedError],
    ['a download failure reported before the answer', ['before'], `更新下载失败: ${signature}`],
    ['a download failure reported after the answer', ['after'], signature],
  ])('%s ends in one notice', async (_what, when, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const reason = when.length ? signature : feedError
    bridge
      .on('check_update', () => ({ title: '发现新版本', latest: '0.9.0', msg: '' }))
      .on('download_and_install_update', () => {
        if (when.includes('before')) bridge.fire('update-error', `更新下载失败: ${signature}`)
        throw reason
      })
    await start()
    buttonByText('立即更新')!.click()
    await settle()
    if (when.includes('after')) {
      bridge.fire('update-error', `更新下载失败: ${signature}`)
      await settle()
    }
    const notices = [...document.querySelectorAll('.n-notification')].map((n) => n.textContent)
    expect(notices).toEqual([expect.stringContaining('更新失败')])
    expect(notices[0]).toContain(text)
    expect(shown()).not.toContain('正在下载更新...')
    // A later report of a failure of its own is shown.
    bridge.fire('update-error', '更新过程中发生未知错误')
    await settle()
    expect(document.querySelectorAll('.n-notification')).toHaveLength(2)
  })

  it('shows nothing when the check fails or finds nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.on('check_update', () => {
      throw 'API 请求失败: 502 Bad Gateway'
    })
    await start()
    expect(document.querySelectorAll('.n-notification')).toHaveLength(0)
  })
})

describe('missing tunnel client', () => {
  it('prompts once and leads to the settings page', async () => {
    await start('/home')
    bridge.fire('need_download', true)
    bridge.fire('need_download', true)
    await settle()
    expect(document.querySelectorAll('.n-notification')).toHaveLength(1)
    expect(shown()).toContain('未检测到 frpc，是否前往设置页面下载？')
    expect(shown()).toContain('您必须下载 frpc 才能继续使用本程序。')
    buttonByText('前往下载')!.click()
    await settle()
    expect(router.currentRoute.value.path).toBe('/settings')

    bridge.fire('need_download', true)
    await settle()
    expect(shown()).toContain('未检测到 frpc，是否前往设置页面下载？')
  })
})
