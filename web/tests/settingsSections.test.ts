import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { NSelect } from 'naive-ui'
import { flush } from './fakeBridge'
import { bodyText, click, deferred, dialogButton, open, useHarness, type Harness } from './settingsHarness'
import {
  autoStartDiagnosticLines,
  backgroundFileName,
  checkPicture,
  expectedClientFileName,
  updatePercent,
} from '../src/services/settingsPage'
import { DOH_CHOICES } from '../src/services/doh'
import { TASK_BUSY_TEXT, TaskBusyError, useExclusiveTasksStore } from '../src/stores/exclusiveTasks'
import { useAppearanceStore } from '../src/stores/appearance'

const harness = useHarness()
let t: Harness
beforeEach(() => (t = harness.t))

const runLog = () => document.querySelector('[data-test="run-log"]')?.textContent ?? ''
const openSection = (name: string) => click(t, `[data-test="section-${name}"] .n-collapse-item__header-main`)

describe('one task at a time', () => {
  it('refuses a second run of the same task while the first runs, and frees it after a failure', async () => {
    const tasks = useExclusiveTasksStore()
    const first = deferred()
    const running = tasks.run('frpc-download', () => first.promise)
    await expect(tasks.run('frpc-download', async () => 'second')).rejects.toBeInstanceOf(TaskBusyError)
    await expect(tasks.run('launcher-update', async () => 'other task')).resolves.toBe('other task')
    expect(tasks.frpcDownloading).toBe(true)
    first.reject('boom')
    await expect(running).rejects.toBe('boom')
    expect(tasks.frpcDownloading).toBe(false)
    await expect(tasks.run('frpc-download', async () => 'again')).resolves.toBe('again')
  })
})

describe('tunnel client section', () => {
  it('opens a section from its header with the keyboard', async () => {
    await open(t)
    const header = document.querySelector('[data-test="section-frpc"] .n-collapse-item__header-main') as HTMLElement
    expect(header.tabIndex).toBe(0)
    expect(header.getAttribute('aria-expanded')).toBe('false')
    header.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(header.getAttribute('aria-expanded')).toBe('true')
  })

  it('downloads once however often it is asked, from the button or the missing-client prompt', async () => {
    const download = deferred<string>()
    t.bridge.on('download_frpc', () => download.promise)
    await open(t)
    await openSection('frpc')
    await click(t, '[data-test="frpc-download"]')
    expect(t.wrapper!.get('[data-test="frpc-download"]').text()).toBe('正在进行操作...')
    t.bridge.fire('need_download', true)
    await flush()
    await flushPromises()
    expect(runLog()).toContain('[系统] 未检测到 frpc，需要下载')
    dialogButton('下载').click()
    await flushPromises()
    expect(bodyText()).toContain(TASK_BUSY_TEXT['frpc-download'])
    expect(t.bridge.callsOf('download_frpc')).toHaveLength(1)

    t.bridge.fire('log', { message: '开始获取最新版本信息...' })
    download.resolve('下载完成')
    await flush()
    await flushPromises()
    expect(runLog()).toContain('开始获取最新版本信息...')
    expect(bodyText()).toContain('下载成功')
    expect(t.wrapper!.get('[data-test="frpc-download"]').text()).toBe('自动下载/更新 Frpc')
  })

  it('the manual-setup drawer names the file this launcher expects', async () => {
    t.bridge.on('get_frpc_cli_version', () => JSON.stringify({ filename: '', path: '/data/', version: '未知' }))
    await open(t)
    await openSection('frpc')
    await click(t, '[data-test="frpc-manual"]')
    await flushPromises()
    const layout = document.querySelector('[data-test="frpc-layout"]')!.textContent!
    expect(layout).toContain('+ frpc_linux_amd64 (解压后复制到数据目录的文件)')
    expect(layout).not.toContain('windows')
    expect((document.querySelector('[data-test="setup-file-name"] input') as HTMLInputElement).value).toBe('frpc_linux_amd64')
    expect((document.querySelector('[data-test="setup-data-dir"] input') as HTMLInputElement).value).toBe('/data')
    expect(runLog()).toContain('[系统] 正在配置Frpc，当前未找到可执行文件')
  })

  it('the manual-setup drawer shows the whole data folder path on hover', async () => {
    t.bridge.on('get_frpc_cli_version', () => JSON.stringify({ filename: '', path: '/data/', version: '未知' }))
    await open(t)
    await openSection('frpc')
    await click(t, '[data-test="frpc-manual"]')
    await flushPromises()
    expect(document.querySelector('[data-test="setup-data-dir-full"]')).toBeNull()
    document.querySelector('[data-test="setup-data-dir"]')!.dispatchEvent(new MouseEvent('mouseenter'))
    await new Promise((r) => setTimeout(r, 300))
    await flushPromises()
    const path = (document.querySelector('[data-test="setup-data-dir"] input') as HTMLInputElement).value
    expect(path).not.toBe('')
    expect(document.querySelector('[data-test="setup-data-dir-full"]')?.textContent).toBe(path)
  })

  it.each([
    ['Linux x86_64', '', 0, 'frpc_linux_amd64'],
    ['Linux aarch64', '', 0, 'frpc_linux_arm64'],
    ['Win32', '', 0, 'frpc_windows_amd64.exe'],
    ['MacIntel', 'Macintosh', 5, 'frpc_darwin_arm64'],
    ['MacIntel', 'Macintosh', 0, 'frpc_darwin_amd64'],
  ])('platform %s gives %s', (platform, agent, touch, _name) =>
    expect(expectedClientFileName(platform, agent, touch)).toBe(_name),
  )
})

describe('launcher section', () => {
  it.each([
    ['37.5%', 38],
    ['100.0%', 100],
    ['0.4%', 0],
    ['%', null],
    ['abc%', null],
    [null, null],
  ])('update progress %j reads %j', (payload, percent) => expect(updatePercent(payload)).toBe(percent))

  it('installs one update at a time and follows its progress', async () => {
    const install = deferred<null>()
    t.bridge.on('check_update', () => ({ title: '发现新版本', latest: '0.8.2', msg: '修复\n改进' }))
    t.bridge.on('download_and_install_update', () => install.promise)
    await open(t)
    await click(t, '[data-test="check-update"]')
    expect(document.querySelector('[data-test="update-dialog"]')!.textContent).toContain('发现新版本 v0.8.2当前版本 v0.8.1')
    dialogButton('立即更新').click()
    await flushPromises()
    t.bridge.fire('update-progress', '37.5%')
    await flush()
    await flushPromises()
    expect(bodyText()).toContain('正在下载更新... 38%')

    await click(t, '[data-test="check-update"]')
    dialogButton('立即更新').click()
    await flushPromises()
    expect(bodyText()).toContain(TASK_BUSY_TEXT['launcher-update'])
    expect(t.bridge.callsOf('download_and_install_update')).toHaveLength(1)

    install.resolve(null)
    await flushPromises()
    expect(bodyText()).toContain('更新已下载完成，重启应用后生效')
    expect(bodyText()).not.toContain('正在下载更新... 38%')
  })

  it('switches start at login, mirrors it and hints at the restore switch', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    let enabled = false
    localStorage.setItem('autoRestoreTunnels', 'false')
    t.bridge.on('check_auto_start', () => enabled).on('toggle_auto_start', ({ enable }) => void (enabled = enable))
    await open(t)
    expect(runLog()).toBe('')
    await click(t, '[data-test="switch-autostart"]')
    expect(t.bridge.callsOf('toggle_auto_start').map((c) => c.args)).toEqual([{ enable: true }])
    expect(localStorage.getItem('autoStart')).toBe('true')
    expect(bodyText()).toContain('启用开机自启动成功')
    await vi.advanceTimersByTimeAsync(500)
    expect(bodyText()).toContain('提示：如需开机自动启动隧道，请同时开启“开机时恢复上次运行的隧道”选项')
    expect(t.wrapper!.find('[data-test="switch-restore"]').exists()).toBe(true)
  })

  it('a refused switch shows the failure and reads the state again', async () => {
    t.bridge.on('toggle_auto_start', () => {
      throw '操作未生效: 目标状态 true 但当前状态为 false'
    })
    await open(t)
    await click(t, '[data-test="switch-autostart"]')
    expect(bodyText()).toContain('设置开机自启动失败: 操作未生效')
    expect(t.wrapper!.get('[data-test="switch-autostart"]').attributes('aria-checked')).toBe('false')
    expect(localStorage.getItem('autoStart')).toBe('false')
  })

  it('writes the diagnostic lines, unknown state and failed probes included', () => {
    expect(
      autoStartDiagnosticLines({
        platform: 'linux',
        timestamp: '2025-01-01T00:00:00+00:00',
        consistent: false,
        final_state: null,
        checks: [
          { attempt: 1, enabled: true, success: true },
          { attempt: 2, enabled: null, success: false, error: 'bus gone' },
        ],
      }),
    ).toEqual([
      '平台: linux',
      '时间戳: 2025-01-01T00:00:00+00:00',
      '一致性: 否',
      '最终状态: 未知',
      '检查 1: 启用',
      '检查 2: 失败 - bus gone',
      '',
    ])
  })
})

describe('network options', () => {
  it('offers the DoH choices and sets the switches from get_env, writing DoH again when it is on', async () => {
    Object.assign(t.env, { USE_DOH: 'true', FRPC_DEBUG: 'true', FRPC_FORCE_TLS: null })
    localStorage.setItem('dohAddr', '1.1.1.1')
    await open(t)
    await openSection('frpc')
    const select = t.wrapper!.findComponent(NSelect)
    expect(select.props('options')).toEqual(DOH_CHOICES.map(({ label, value }) => ({ label, value })))
    expect(select.props('value')).toBe('1.1.1.1')
    const checked = (name: string) => t.wrapper!.get(`[data-test="switch-${name}"]`).attributes('aria-checked')
    expect([checked('doh'), checked('debug'), checked('force-tls')]).toEqual(['true', 'true', 'false'])
    expect(t.setEnvCalls()).toEqual([
      ['USE_DOH', 'true'],
      ['FRPC_DEBUG', 'true'],
    ])
    expect(localStorage.getItem('useDoH')).toBe('true')
    expect(localStorage.getItem('frpcForceTls')).toBe('false')
    expect(runLog()).toMatch(/\[网络\] 启用 DoH 解析/)
  })

  it('choosing a server while DoH is off turns it on; the default afterwards leaves it on', async () => {
    await open(t)
    const select = t.wrapper!.findComponent(NSelect)
    select.vm.$emit('update:value', 'doh.pub')
    await flushPromises()
    select.vm.$emit('update:value', '')
    await flushPromises()
    expect(t.setEnvCalls()).toEqual([
      ['USE_DOH', 'true'],
      ['DOH_ADDR', 'doh.pub'],
      ['DOH_ADDR', ''],
    ])
    expect(t.env.USE_DOH).toBe('true')
    expect(bodyText()).toContain('已切换 DoH 服务器至 doh.pub')
    expect(bodyText()).toContain('已关闭自定义 DoH')
    expect(localStorage.getItem('dohAddr')).toBe('')
  })

  it('reports failures of the force-TLS and debug switches like the DoH one', async () => {
    t.bridge.on('set_env', ({ key }) => {
      throw `保存配置文件失败: ${key} 只读`
    })
    await open(t)
    await openSection('frpc')
    await click(t, '[data-test="switch-force-tls"]')
    await click(t, '[data-test="switch-debug"]')
    await click(t, '[data-test="switch-doh"]')
    expect(bodyText()).toContain('设置 Force TLS 失败: 保存配置文件失败: FRPC_FORCE_TLS 只读')
    expect(bodyText()).toContain('设置 Frpc Debug 模式失败: 保存配置文件失败: FRPC_DEBUG 只读')
    expect(bodyText()).toContain('设置 DoH 失败: 保存配置文件失败: USE_DOH 只读')
    // The local copies keep the new state.
    expect(localStorage.getItem('frpcForceTls')).toBe('true')
  })

  it('bypass: the state the setting already has writes nothing, a new one is written and told', async () => {
    t.env.BYPASS_PROXY = 'true'
    await open(t)
    expect(t.wrapper!.get('[data-test="switch-bypass"]').attributes('aria-checked')).toBe('true')
    const bypass = t.wrapper!.findAllComponents({ name: 'Switch' }).find((w) => w.attributes('data-test') === 'switch-bypass')!
    bypass.vm.$emit('update:value', true)
    await flushPromises()
    expect(t.setEnvCalls()).toEqual([])
    await click(t, '[data-test="switch-bypass"]')
    expect(t.setEnvCalls()).toEqual([['BYPASS_PROXY', 'false']])
    expect(localStorage.getItem('bypassProxy')).toBe('false')
  })
})

describe('background picture', () => {
  const files = new Map<string, string>()
  let failWrite = false

  beforeEach(() => {
    files.clear()
    failWrite = false
    t.bridge
      .on('plugin:path|resolve_directory', () => '/home/u/.local/share/com.pm-qel.app')
      .on('plugin:path|join', ({ paths }) => paths.join('/'))
      .on('plugin:fs|mkdir', () => null)
      .on('plugin:fs|write_file', ({ path, data }) => {
        if (failWrite) throw '文件访问被拒绝'
        files.set(path, data)
      })
      .on('plugin:fs|remove', ({ path }) => void files.delete(path))
  })

  async function choose(file: File) {
    const input = t.wrapper!.get('[data-test="background-file"]')
    Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
    await input.trigger('change')
    await flushPromises()
    await flush()
    await flushPromises()
  }
  const png = (name: string) => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: 'image/png' })

  it('copies a picture, switches to it, and removes the copy it replaced', async () => {
    await open(t)
    await choose(png('a.png'))
    const first = useAppearanceStore().backgroundImage
    expect(first).toMatch(/^asset:\/\/localhost\/%2Fhome%2Fu%2F.*backgrounds%2F[0-9a-f-]{36}_a\.png$/)
    expect([...files.keys()]).toHaveLength(1)
    expect(files.values().next().value).toBe('iVBORw==')
    expect(bodyText()).toContain('背景图片已保存')
    expect((document.querySelector('[data-test="background-field"] input') as HTMLInputElement).value).toMatch(/^本地文件: \/home\/u\/.*_a\.png$/)

    await choose(png('b.png'))
    const second = useAppearanceStore().backgroundImage
    expect(second).not.toBe(first)
    expect([...files.keys()].map((p) => p.replace(/.*_/, ''))).toEqual(['b.png'])
    const calls = t.bridge.calls.map((c) => c.cmd).filter((c) => c === 'plugin:fs|write_file' || c === 'plugin:fs|remove')
    expect(calls).toEqual(['plugin:fs|write_file', 'plugin:fs|write_file', 'plugin:fs|remove'])

    await click(t, '[data-test="background-clear"]')
    expect(useAppearanceStore().backgroundImage).toBe('')
    expect(files.size).toBe(0)
    expect(t.wrapper!.find('[data-test="background-field"]').exists()).toBe(false)
  })

  it('a failed write leaves the background and its file as they were', async () => {
    await open(t)
    await choose(png('a.png'))
    const before = useAppearanceStore().backgroundImage
    failWrite = true
    await choose(png('b.png'))
    expect(bodyText()).toContain('保存图片失败')
    expect(useAppearanceStore().backgroundImage).toBe(before)
    expect(files.size).toBe(1)
    expect(t.bridge.callsOf('plugin:fs|remove')).toEqual([])
  })

  it('refuses other files and pictures above the limit before writing anything', async () => {
    await open(t)
    await choose(new File(['#!/bin/sh'], 'run.sh', { type: 'application/x-sh' }))
    expect(bodyText()).toContain('请选择图片文件')
    expect(t.bridge.callsOf('plugin:fs|write_file')).toEqual([])
    expect(checkPicture({ name: 'big.jpg', type: 'image/jpeg', size: 21 * 1024 * 1024 })).toBe('too-large')
    expect(checkPicture({ name: 'p.webp', type: '', size: 10 })).toBe('ok')
    expect(checkPicture({ name: 'notes', type: '', size: 10 })).toBe('not-image')
  })

  it('an ordinary web address is shown unchanged and never removed', async () => {
    localStorage.setItem('backgroundImage', 'https://img.example.test/a.png')
    await open(t)
    expect((document.querySelector('[data-test="background-field"] input') as HTMLInputElement).value).toBe(
      'https://img.example.test/a.png',
    )
    await click(t, '[data-test="background-clear"]')
    expect(t.bridge.callsOf('plugin:fs|remove')).toEqual([])
    expect(backgroundFileName('id', 'a/b\\c.png')).toBe('id_a_b_c.png')
  })
})

describe('first-use hint', () => {
  let visibility: DocumentVisibilityState = 'visible'
  const setVisibility = (state: DocumentVisibilityState) => {
    visibility = state
    document.dispatchEvent(new Event('visibilitychange'))
  }
  const colour = () => document.querySelector<HTMLElement>('[data-test="first-use-hint"]')!.style.color
  const glow = () => document.querySelector<HTMLElement>('[data-test="first-use-hint"]')!.style.textShadow
  beforeEach(() => {
    visibility = 'visible'
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility)
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  })
  afterEach(() => vi.useRealTimers())

  it('passes the five colours with their glow in 3 s, in steps of a third of a second, and holds while hidden', async () => {
    await open(t)
    const step = 3000 / 9
    expect(colour()).toBe('rgb(255, 34, 34)')
    // The glow is drawn in whatever colour the step set.
    expect(glow().toLowerCase()).toBe('0 0 2px currentcolor')
    vi.advanceTimersByTime(step - 10)
    expect(colour()).toBe('rgb(255, 34, 34)')
    vi.advanceTimersByTime(12)
    // Halfway from #f22 to #f92.
    expect(colour()).toBe('rgb(255, 94, 34)')
    const seen = [colour()]
    for (let k = 2; k < 9; k++) {
      vi.advanceTimersByTime(step)
      seen.push(colour())
    }
    expect([seen[1], seen[3], seen[5], seen[7]]).toEqual([
      'rgb(255, 153, 34)', 'rgb(34, 204, 34)', 'rgb(34, 34, 255)', 'rgb(204, 34, 255)',
    ])
    vi.advanceTimersByTime(step)
    expect(colour()).toBe('rgb(255, 34, 34)')
    expect(glow().toLowerCase()).toBe('0 0 2px currentcolor')
    // Seven cycles later it is still in phase.
    vi.advanceTimersByTime(21 * 1000)
    expect(colour()).toBe('rgb(255, 34, 34)')

    setVisibility('hidden')
    vi.advanceTimersByTime(4 * step)
    expect(colour()).toBe('rgb(255, 34, 34)')
    expect(vi.getTimerCount()).toBe(0)
    setVisibility('visible')
    expect(colour()).toBe('rgb(34, 204, 34)')
    t.wrapper!.unmount()
    t.wrapper = undefined
    expect(vi.getTimerCount()).toBe(0)
  })

  it('takes no steps when the page opens hidden', async () => {
    visibility = 'hidden'
    await open(t)
    expect(vi.getTimerCount()).toBe(0)
    vi.advanceTimersByTime(1000)
    expect(colour()).toBe('')
  })
})
