import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { NMessageProvider } from 'naive-ui'
import { FakeBridge } from './fakeBridge'
import { bandwidthPairText, bandwidthText, nodeBandwidthText, trafficText } from '../src/services/formats'
import { fetchWithTimeout } from '../src/services/timedFetch'
import { DEFAULT_DOH_RESOLVER, DOH_CHOICES, dohAddressShown } from '../src/services/doh'
import { assetUrlPath, isAssetUrl, toAssetUrl } from '../src/services/assetUrl'
import { ensureNotificationPermission, notifyDesktop } from '../src/services/desktopNotification'
import { useClipboard, writeClipboard } from '../src/composables/useClipboard'
import { runLogLine, useRunLog } from '../src/composables/useRunLog'
import { subscriptionGroup } from '../src/services/subscriptionGroup'

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('bandwidth and traffic texts', () => {
  const bandwidth: [unknown, string][] = [
    [1024, '8'],
    [1280, '10'],
    [1536, '12'],
    [2560, '20'],
    [1250, '9.765625'],
    [100, '800Kb'],
    [64, '512Kb'],
    [0, '0b'],
    [undefined, '0b'],
    [null, '0b'],
    [131072, '1Gb'],
  ]
  it.each(bandwidth)('bandwidth %j KiB/s reads %j before " Mbps"', (v, text) => expect(bandwidthText(v)).toBe(text))

  it('writes both limits as one cell with the trailing blank', () =>
    expect(bandwidthPairText(1280, 2560)).toBe('10 Mbps / 20 Mbps '))

  const traffic: [unknown, string][] = [
    [0, '0.00B'],
    [undefined, '0.00B'],
    [1536, '1.50GiB'],
    [10240, '10.00GiB'],
    [1048576, '1.00TiB'],
    [1, '1.00MiB'],
    [0.5, '512.00KiB'],
    // 1.005 GiB: a half that binary fractions would round down
    [1029.12, '1.01GiB'],
  ]
  it.each(traffic)('traffic %j MiB reads %j', (v, text) => expect(trafficText(v)).toBe(text))

  const nodes: [number, number, string][] = [
    [1024, 1, '1Gbps'],
    [1024, 2, '1Gbps * 2'],
    [100, 1, '100Mbps'],
    [50, 1.5, '50Mbps * 1.5'],
  ]
  it.each(nodes)('node bandwidth %i × %d reads %j', (mbps, m, text) => expect(nodeBandwidthText(mbps, m)).toBe(text))
})

describe('fetch with a time limit', () => {
  it('aborts a request that stays unanswered and passes an answer through', async () => {
    vi.useFakeTimers()
    const seen: AbortSignal[] = []
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      seen.push(init.signal!)
      return new Promise((_resolve, reject) =>
        init.signal!.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError'))),
      )
    })
    const stalled = fetchWithTimeout('https://stall.invalid/', { mode: 'no-cors' })
    const outcome = stalled.catch((e) => e)
    await vi.advanceTimersByTimeAsync(4999)
    expect(seen[0].aborted).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect((await outcome).name).toBe('AbortError')

    const answer = new Response('ok', { status: 404 })
    vi.stubGlobal('fetch', () => Promise.resolve(answer))
    expect(await fetchWithTimeout('https://x.invalid/')).toBe(answer)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('follows an abort of the caller', async () => {
    vi.stubGlobal('fetch', (_u: string, init: RequestInit) =>
      new Promise((_r, reject) => init.signal!.addEventListener('abort', () => reject(init.signal!.reason))),
    )
    const outer = new AbortController()
    const p = fetchWithTimeout('https://x.invalid/', { signal: outer.signal })
    outer.abort('left the page')
    await expect(p).rejects.toBe('left the page')
  })
})

describe('DoH choices', () => {
  it('offers the default first with the empty value, then seven distinct resolvers', () => {
    expect(DOH_CHOICES[0]).toEqual({ label: `默认 Ali(${DEFAULT_DOH_RESOLVER})`, value: '' })
    expect(DOH_CHOICES.map((c) => c.label.replace(/ ?\(.*$/, ''))).toEqual([
      '默认 Ali', 'DNSPod Public DNS', 'Cloudflare', 'Ali', 'Google', '114DNS', 'Quad9',
    ])
    // every label names its own value in parentheses
    for (const c of DOH_CHOICES.slice(1)) expect(c.label.endsWith(`(${c.value})`)).toBe(true)
    expect(new Set(DOH_CHOICES.map((c) => c.value)).size).toBe(DOH_CHOICES.length)
  })

  it.each([
    ['', DEFAULT_DOH_RESOLVER],
    [null, DEFAULT_DOH_RESOLVER],
    ['doh.pub', 'doh.pub'],
  ])('DOH_ADDR %j resolves with %j', (value, shown) => expect(dohAddressShown(value)).toBe(shown))
})

describe('asset addresses', () => {
  const paths = ['/home/a/.local/share/com.pm-qel.app/backgrounds/x_b.png', '/t/中文 #?%.jpg']
  it.each(paths)('%j goes to an asset address and back', (path) => {
    const address = toAssetUrl(path)
    expect(address.startsWith('asset://localhost/%2F')).toBe(true)
    expect(address.slice('asset://localhost/'.length)).not.toMatch(/[/#? ]/)
    expect(assetUrlPath(address)).toBe(path)
  })

  it.each([
    ['https://example.test/a.png', false, null],
    ['asset://localhost/%E0%A4%A', true, null],
    ['asset://other/%2Fa.png', false, null],
  ])('%j is local: %s, path %j', (address, local, path) => {
    expect(isAssetUrl(address)).toBe(local)
    expect(assetUrlPath(address)).toBe(path)
  })
})

describe('desktop notification permission', () => {
  let bridge: FakeBridge
  beforeEach(() => (bridge = new FakeBridge()))
  afterEach(() => bridge.stop())

  const cases: [string, () => unknown, () => unknown, boolean, boolean][] = [
    ['already granted asks nothing', () => true, () => 'granted', true, false],
    ['"granted" allows', () => false, () => 'granted', true, true],
    ['"denied" does not', () => false, () => 'denied', false, true],
    ['"default" does not', () => false, () => 'default', false, true],
    ['true is not "granted"', () => false, () => true, false, true],
    ['a failed query does not', () => { throw 'no bus' }, () => 'granted', false, false],
    ['a failed request does not', () => false, () => { throw 'no bus' }, false, true],
  ]
  it.each(cases)('%s', async (_n, granted, request, allowed, asked) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.on('plugin:notification|is_permission_granted', granted).on('plugin:notification|request_permission', request)
    expect(await ensureNotificationPermission()).toBe(allowed)
    expect(bridge.callsOf('plugin:notification|request_permission').length > 0).toBe(asked)
  })

  it('notifies only while allowed, and a refusal stays in the console', async () => {
    let allowed = false
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.on('plugin:notification|is_permission_granted', () => allowed).on('plugin:notification|notify', () => {
      throw 'bus gone'
    })
    await notifyDesktop('t', 'b')
    expect(bridge.callsOf('plugin:notification|notify')).toEqual([])
    allowed = true
    await expect(notifyDesktop('隧道 #1 web 已停止', '隧道已成功停止运行')).resolves.toBeUndefined()
    expect(bridge.callsOf('plugin:notification|notify')[0].args).toEqual({ title: '隧道 #1 web 已停止', body: '隧道已成功停止运行' })
    expect(err).toHaveBeenCalled()
  })

  it('asked to, it requests the permission first and notifies only on "granted"', async () => {
    let answer = 'denied'
    bridge
      .on('plugin:notification|is_permission_granted', () => false)
      .on('plugin:notification|request_permission', () => answer)
      .on('plugin:notification|notify', () => null)
    await notifyDesktop('t', 'b', true)
    expect(bridge.callsOf('plugin:notification|request_permission')).toHaveLength(1)
    expect(bridge.callsOf('plugin:notification|notify')).toEqual([])
    answer = 'granted'
    await notifyDesktop('快速启动链接格式错误', '请检查链接格式是否正确', true)
    expect(bridge.callsOf('plugin:notification|request_permission')).toHaveLength(2)
    expect(bridge.callsOf('plugin:notification|notify').map((c) => c.args)).toEqual([
      { title: '快速启动链接格式错误', body: '请检查链接格式是否正确' },
    ])
  })
})

describe('subscription group', () => {
  it('ends what it keeps once, and at once what is kept after it ended', () => {
    const ended: string[] = []
    const group = subscriptionGroup()
    group.keep(() => ended.push('log'))
    group.keep(() => ended.push('need_download'))
    expect(ended).toEqual([])
    group.end()
    expect(ended).toEqual(['log', 'need_download'])
    group.keep(() => ended.push('update-error'))
    expect(ended).toEqual(['log', 'need_download', 'update-error'])
    group.end()
    expect(ended).toHaveLength(3)
  })
})

describe('clipboard', () => {
  function stubClipboard(write: (t: string) => Promise<void>) {
    const written: string[] = []
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: (t: string) => (written.push(t), write(t)) } })
    return written
  }

  it.each([
    ['a text', 'tcp.example.test:1234', () => Promise.resolve(), true, '已复制到剪贴板'],
    ['empty text', '', () => Promise.resolve(), false, '复制失败'],
    ['a refused write', 'x', () => Promise.reject(new DOMException('denied', 'NotAllowedError')), false, '复制失败'],
  ])('copying %s', async (_n, text, write, ok, said) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const written = stubClipboard(write)
    let copy!: (t: string) => Promise<boolean>
    const Probe = defineComponent({ setup: () => ((copy = useClipboard().copy), () => null) })
    const w = mount(defineComponent({ render: () => h(NMessageProvider, () => h(Probe)) }), { attachTo: document.body })
    expect(await copy(text)).toBe(ok)
    await flushPromises()
    expect(document.body.textContent).toContain(said)
    expect(written).toEqual(text ? [text] : [])
    expect(await writeClipboard(text)).toBe(ok)
    w.unmount()
    document.body.innerHTML = ''
  })
})

describe('run log', () => {
  it('writes tagged lines with the local time and takes event messages unchanged', () => {
    vi.spyOn(Date.prototype, 'toLocaleTimeString').mockReturnValue('12:00:01')
    expect(runLogLine('Kelo', '开始发起远程登录请求')).toBe('[12:00:01] [Kelo] 开始发起远程登录请求')
    const log = useRunLog()
    log.append('系统', '检测结果：Frpc可执行文件已存在')
    log.appendRaw('  下载进度: 50% <b>x</b>  ')
    log.appendRaw('')
    expect(log.text.value).toBe('[12:00:01] [系统] 检测结果：Frpc可执行文件已存在\n  下载进度: 50% <b>x</b>  \n\n')
    expect(log.shown.value).toBe('[12:00:01] [系统] 检测结果：Frpc可执行文件已存在\n下载进度: 50% <b>x</b>\n\n')
  })
})
