import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { FakeBridge, flush } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import { PRUNE_AT_ONCE, useLogsStore, type GlobalLogService } from '../src/stores/logs'
import { useLinkTunnelsStore } from '../src/stores/linkTunnels'

let bridge: FakeBridge
let links: { linkLaunchedTunnels: Set<string> }
let svc: GlobalLogService

function fresh() {
  setActivePinia(createPinia())
  links = useLinkTunnelsStore()
  return useLogsStore()
}

beforeEach(() => {
  localStorage.clear()
  bridge = new FakeBridge()
  // The Chinese locale's way of writing the time of day.
  vi.spyOn(Date.prototype, 'toLocaleTimeString').mockReturnValue('12:00:01')
  svc = fresh()
})
afterEach(() => {
  svc.dispose()
  tearDownPage(undefined, bridge)
})

const lines = () => [...svc.getLogStore().values()]
const index = (name: string) => [...(svc.getTunnelLogIndices().get(name) ?? [])].map((k) => svc.getLogStore().get(k))
const tunnelLine = (id: string, text: string, colour = '#2080f0') =>
  `[12:00:01] [<span style="color: ${colour}">隧道 ${id}</span>] ${text}`

describe('line keys and tunnel ids', () => {
  const hashes: [string, string][] = [
    ['', '0'],
    ['a', '97'],
    ['hello', '99162322'],
    ['polygenelubricants', '-2147483648'],
    ['隧道', String(((0x96a7 * 31) | 0) + 0x9053)],
  ]
  it.each(hashes)('hashCode(%j) = %s', (text, key) => expect(svc.hashCode(text)).toBe(key))

  it('lines that differ only in span markup or outer blanks share a key', () => {
    const a = svc.hashCode(svc.normalizeLogContent(tunnelLine('3', 'x')))
    const b = svc.hashCode(svc.normalizeLogContent(`  ${tunnelLine('3', 'x', 'red')}\t`))
    const c = svc.hashCode(svc.normalizeLogContent(tunnelLine('3', 'y')))
    expect(a).toBe(b)
    expect(a).not.toBe(c)
  })

  const ids: [string, string | null][] = [
    [tunnelLine('12', 'start proxy'), '12'],
    [tunnelLine('link-ab_C-9', 'x'), 'link-ab_C-9'],
    ['[1:2:3] [隧道 44] plain', '44'],
    ['[12:00:01] [系统] 停止隧道 #12 web', null],
    ['[3:04:05 PM] [系统] 停止隧道 #12 web', '12'],
    ['[12:00:01] [系统] 日志系统已启动', null],
    ['free text about 隧道  #9 and 隧道 10', '9'],
    ['隧道 web 发生错误', null],
    ['[12:00:01] [隧道 abc] x', null],
  ]
  it.each(ids)('parseLogText(%j) = %j', (line, id) => expect(svc.parseLogText(line)).toBe(id))
})

describe('colouring and escaping', () => {
  it('turns SGR codes into the page palette and escapes the text', () => {
    svc.appendTunnelLog('12', '\x1b[1;31m错误\x1b[0m <b>x</b> & \x1b[91mB\x1b[38;5;196mR\x1b[48;2;1;2;3mT\x08')
    const [line] = lines()
    expect(line.startsWith('[12:00:01] [<span style="color: #2080f0">隧道 12</span>] ')).toBe(true)
    expect(line).toContain('font-weight:bold;color:rgb(251,159,177)">错误</span>')
    expect(line).toContain('&lt;b&gt;x&lt;/b&gt; &amp; ')
    expect(line).toContain('color:rgb(246,54,63)">B</span>')
    expect(line).toContain('color:rgb(255,0,0)">R</span>')
    expect(line).toContain('background-color:rgb(1,2,3)">T</span>')
    expect(line).not.toContain('\x08')
    expect(line).not.toContain('<b>')
    expect(line.match(/<span/g)!.length).toBe(line.match(/<\/span>/g)!.length)
  })

  it('carries no styling from one line to the next', () => {
    svc.appendTunnelLog('1', '\x1b[32mopen styling')
    svc.appendTunnelLog('1', 'plain')
    expect(lines()[1]).toBe(tunnelLine('1', 'plain'))
  })

  it('keeps outside text as text in log messages, tunnel names and ids', async () => {
    expect(await svc.initialize()).toBe(true)
    bridge.fire('log', { message: '<b>粗体</b>' })
    bridge.fire('tunnel-event', { type: 'error', tunnelId: '5', tunnelName: '<img src=x onerror=alert(1)>' })
    await flush()
    const box = document.createElement('div')
    box.innerHTML = lines().join('\n')
    expect(box.querySelector('b, img')).toBeNull()
    expect(box.textContent).toContain('<b>粗体</b>')
    expect(box.textContent).toContain('隧道 #5 <img src=x onerror=alert(1)> 发生错误')
  })
})

describe('repeats', () => {
  it('shows a line that arrives twice in the same second once', () => {
    svc.appendTunnelLog('12', 'login to server')
    svc.appendTunnelLog('12', 'login to server')
    expect(lines()).toEqual([tunnelLine('12', 'login to server')])
  })

  it('a repeated tunnel start line replaces the first in place and saves again', () => {
    svc.addLog(tunnelLine('5', 'start proxy web'))
    svc.addLog(tunnelLine('6', 'other'))
    const save = vi.spyOn(svc, 'saveLogsToStorage')
    const again = tunnelLine('5', 'start proxy web', 'red')
    svc.addLog(again)
    expect(lines()).toEqual([again, tunnelLine('6', 'other')])
    expect(save).toHaveBeenCalledTimes(1)
    expect(index('5')).toEqual([again])
  })

  it('drops a markup-only variant of a line without the replace words', () => {
    svc.addLog(tunnelLine('5', 'heartbeat'))
    const save = vi.spyOn(svc, 'saveLogsToStorage')
    svc.addLog(tunnelLine('5', 'heartbeat', 'red'))
    expect(lines()).toEqual([tunnelLine('5', 'heartbeat')])
    expect(save).not.toHaveBeenCalled()
  })
})

describe('success pattern', () => {
  const cases: [string, boolean][] = [
    ['[I] [proxy_manager.go:144] [web] start proxy success', true],
    ['START proxy SUCCESS', true],
    ['隧道 web 启动成功', true],
    ['启动 web 成功', true],
    ['[web] login to server success for proxy', true],
    ['success, then start', false],
    ['成功启动', false],
    ['错误: 启动失败: port already used', false],
    ['started', false],
    ['successfully connected', false],
  ]
  it.each(cases)('%j signals success: %s', (output, signals) => {
    const seen: { message: string; stored: number }[] = []
    const onSuccess = (e: Event) =>
      seen.push({ message: (e as CustomEvent).detail.message, stored: svc.getLogStore().size })
    window.addEventListener('tunnel-12-success', onSuccess)
    svc.appendTunnelLog('12', output)
    window.removeEventListener('tunnel-12-success', onSuccess)
    expect(seen).toEqual(signals ? [{ message: output, stored: 0 }] : [])
    expect(index('12')).toHaveLength(1)
    expect(index('all')).toHaveLength(1)
  })

  it('signals only the tunnel the line belongs to', () => {
    const other = vi.fn()
    window.addEventListener('tunnel-1-success', other)
    svc.appendTunnelLog('12', 'start proxy success')
    window.removeEventListener('tunnel-1-success', other)
    expect(other).not.toHaveBeenCalled()
  })
})

describe('bounds and the stored copy', () => {
  function fill(count: number, id: (i: number) => string) {
    const save = vi.spyOn(svc, 'saveLogsToStorage').mockImplementation(() => {})
    for (let i = 0; i < count; i++) svc.addLog(tunnelLine(id(i), `line ${i}`))
    save.mockRestore()
  }

  it('leaves 10,000 lines alone', () => {
    fill(10_000, () => '1')
    svc.pruneLogsIfNeeded()
    expect(svc.getLogStore().size).toBe(10_000)
  })

  it('a flood is pruned as it is filed, without waiting for the minute', () => {
    const save = vi.spyOn(svc, 'saveLogsToStorage').mockImplementation(() => {})
    let largest = 0
    const count = PRUNE_AT_ONCE + 1
    for (let i = 0; i < count; i++) {
      svc.appendTunnelLog('1', `line ${i}`)
      largest = Math.max(largest, svc.getLogStore().size)
    }
    save.mockRestore()
    expect(largest).toBe(PRUNE_AT_ONCE)
    expect(index('1').at(-1)).toContain(`line ${count - 1}`)
    expect(index('1').length).toBeGreaterThanOrEqual(500)
  })

  it('above 10,000 cuts every index to its newest 500 and keeps only listed lines', () => {
    fill(10_001, (i) => (i < 9_000 ? '1' : '2'))
    svc.pruneLogsIfNeeded()
    expect(index('all')).toHaveLength(500)
    expect(index('all')[0]).toBe(tunnelLine('2', 'line 9501'))
    expect(index('1')).toHaveLength(500)
    expect(index('1')[0]).toBe(tunnelLine('1', 'line 8500'))
    expect(index('2')).toEqual(index('all'))
    expect(svc.getLogStore().size).toBe(1_000)
    expect(localStorage.getItem('frpcLogs')!.split('\n')).toHaveLength(1_000)
  })

  it('mirrors the newest 1,000 lines in order', () => {
    fill(1_004, () => '3')
    svc.saveLogsToStorage()
    const stored = localStorage.getItem('frpcLogs')!.split('\n')
    expect(stored).toHaveLength(1_000)
    expect(stored[0]).toBe(tunnelLine('3', 'line 4'))
    expect(stored[999]).toBe(tunnelLine('3', 'line 1003'))
  })

  it('writes the newer half when storage is full and gives up quietly when that fails too', () => {
    fill(5, () => '3')
    const real = localStorage.setItem.bind(localStorage)
    const limit = { max: tunnelLine('3', 'line 0').length * 3 + 2 }
    vi.spyOn(localStorage, 'setItem').mockImplementation((k: string, v: string) => {
      if (v.length > limit.max) throw new DOMException('full', 'QuotaExceededError')
      real(k, v)
    })
    svc.saveLogsToStorage()
    expect(localStorage.getItem('frpcLogs')!.split('\n')).toEqual(lines().slice(2))
    limit.max = 10
    expect(() => svc.addLog(tunnelLine('3', 'line 5'))).not.toThrow()
    expect(localStorage.getItem('frpcLogs')!.split('\n')).toEqual(lines().slice(2, 5))
  })

  it('rebuilds store and indices from the stored copy, dropping repeats and blanks', () => {
    svc.logStore.set('x', tunnelLine('9', 'gone'))
    localStorage.setItem(
      'frpcLogs',
      [tunnelLine('7', 'a'), '', '   ', tunnelLine('7', 'a', 'red'), '[12:00:01] [系统] x', tunnelLine('link-q', 'b')].join('\n'),
    )
    svc.loadLogsAndRebuildIndices()
    expect(lines()).toEqual([tunnelLine('7', 'a'), '[12:00:01] [系统] x', tunnelLine('link-q', 'b')])
    expect([...svc.getTunnelLogIndices().keys()]).toEqual(['all', '7', 'link-q'])
  })

  it('a system line with line ends survives the round trip as one line', () => {
    svc.appendSystemLog('下载进度\n50%')
    svc.loadLogsAndRebuildIndices()
    expect(lines()).toEqual(['[12:00:01] [系统] 下载进度<br>50%'])
  })

  it.each([
    ['检测到本地版本:0.51.0\n', '检测到本地版本:0.51.0'],
    ['a\r\nb\r\n\r\n', 'a<br>b'],
    ['\n', ''],
  ])('a message %j ending in line ends makes no empty row', (message, shown) => {
    svc.appendSystemLog(message)
    expect(lines()).toEqual([`[12:00:01] [系统] ${shown}`])
  })
})

describe('the stored copy during a delivery', () => {
  const stored = () => localStorage.getItem('frpcLogs')
  async function subscribed(id: string) {
    await svc.initialize()
    await svc.setupTunnelListener(id)
    await flush()
  }

  it('is written once for the lines of one task and then equals what per-line saves leave', async () => {
    await subscribed('4')
    const before = lines().length
    const setItem = vi.spyOn(localStorage, 'setItem')
    for (let i = 0; i < 1_200; i++) bridge.fire('frpc-log-4', { message: `line ${i}` })
    expect(lines()).toHaveLength(before + 1_200)
    await Promise.resolve()
    expect(setItem.mock.calls.filter(([k]) => k === 'frpcLogs')).toHaveLength(1)
    const copy = stored()!.split('\n')
    expect(copy).toEqual(lines().slice(-1_000))
    expect(copy.at(-1)).toBe(tunnelLine('4', 'line 1199'))
  })

  it('stays the newest 1,000 lines of the store over many tasks, replaced lines, prunes and reloads', async () => {
    await subscribed('4')
    const newest = () => lines().slice(-1_000)
    const task = async (from: number, count: number) => {
      for (let i = from; i < from + count; i++) bridge.fire('frpc-log-4', { message: `line ${i}` })
      await Promise.resolve()
      expect(stored()!.split('\n')).toEqual(newest())
    }
    await task(0, 900)
    await task(900, 1_700)
    bridge.fire('frpc-log-4', { message: 'start proxy web' })
    await task(2_600, 10)
    // The same line in colour has the same key and replaces the kept one in place.
    bridge.fire('frpc-log-4', { message: '\x1b[31mstart proxy web' })
    await Promise.resolve()
    expect(stored()!.split('\n')).toEqual(newest())
    expect(stored()).toContain('rgb(251,159,177)">start proxy web')
    svc.addLog(tunnelLine('5', 'outside a delivery'))
    await task(2_610, 3)
    svc.logStore.delete([...svc.logStore.keys()].at(-5)!)
    await task(2_613, 3)
    svc.loadLogsAndRebuildIndices()
    await task(2_616, 1_100)
    await task(3_716, 8_000)
    svc.pruneLogsIfNeeded()
    expect(stored()!.split('\n')).toEqual(newest())
    await task(11_716, 5)
  })

  it('a reload of the store in the same task reads the lines filed before it', async () => {
    await subscribed('4')
    bridge.fire('frpc-log-4', { message: 'first' })
    svc.loadLogsAndRebuildIndices()
    expect(index('4').at(-1)).toBe(tunnelLine('4', 'first'))
    bridge.fire('frpc-log-4', { message: 'second' })
    await Promise.resolve()
    expect(stored()!.split('\n').slice(-2)).toEqual([tunnelLine('4', 'first'), tunnelLine('4', 'second')])
  })

  it('clearing in the same task leaves no stored copy behind', async () => {
    await subscribed('4')
    bridge.fire('frpc-log-4', { message: 'gone' })
    svc.clearLogs()
    await flush()
    expect(stored()).toBeNull()
    svc.appendSystemLog('after')
    expect(stored()).toBe('[12:00:01] [系统] after')
  })
})

describe('initialize and subscriptions', () => {
  it('subscribes to the app events, stored tunnels and link tunnels, once', async () => {
    localStorage.setItem('tunnelStates', JSON.stringify({ '3': true, '4': true }))
    links.linkLaunchedTunnels.add('link-x')
    expect(await svc.initialize()).toBe(true)
    await flush()
    expect(await svc.initialize()).toBe(true)
    for (const e of ['log', 'tunnel-event', 'frpc-log-3', 'frpc-log-4', 'frpc-log-link-x']) {
      expect(bridge.listening(e)).toBe(1)
    }
    expect(svc.getTunnelLogIndices().has('3')).toBe(true)
    const text = lines().join('\n')
    expect(text).toContain('日志系统已启动')
    expect(text).toContain('检测到 1 个快速启动隧道')
    expect(text).toContain('快速启动隧道 link-x 监听器设置成功')
  })

  it('marks the page once "日志系统已启动" is written, and writes it once per page', async () => {
    expect(window.__logSystemInitialized).toBeUndefined()
    await svc.initialize()
    expect(window.__logSystemInitialized).toBe(true)
    svc.dispose()
    localStorage.clear()
    // Another store in the same page starts without writing the line again.
    svc = fresh()
    await svc.initialize()
    expect(lines().join('\n')).not.toContain('日志系统已启动')
  })

  it('follows link tunnels added later', async () => {
    await svc.initialize()
    links.linkLaunchedTunnels.add('8')
    await vi.waitFor(() => expect(bridge.listening('frpc-log-8')).toBe(1))
  })

  it('files tunnel output and ignores events without a message', async () => {
    await svc.initialize()
    await svc.setupTunnelListener('12')
    bridge.fire('frpc-log-12', { message: '错误: dial tcp: refused' })
    bridge.fire('frpc-log-12', { other: 1 })
    bridge.fire('frpc-log-12', null)
    await flush()
    expect(index('12').filter((l) => !l!.includes('监听器'))).toEqual([tunnelLine('12', '错误: dial tcp: refused')])
  })

  it('makes one subscription when the page event and a prepare event overlap', async () => {
    await svc.initialize()
    window.dispatchEvent(new CustomEvent('setup-tunnel-listener', { detail: { tunnelId: '7' } }))
    bridge.fire('tunnel-event', { type: 'prepare', tunnelId: '7', tunnelName: 'web' })
    bridge.fire('tunnel-event', { type: 'start', tunnelId: '7', tunnelName: '' })
    await vi.waitFor(() => expect(lines().join('\n')).toContain('开始启动隧道 #7'))
    expect(bridge.listening('frpc-log-7')).toBe(1)
    const text = lines().join('\n')
    expect(text).toContain('<span style="color: #2080f0">准备启动隧道 #7 web</span>')
    expect(text).toContain('<span style="color: #18A058">隧道 7 日志监听器已设置</span>')
  })

  it('reports a refused tunnel subscription and can try again later', async () => {
    bridge.refuseListen.add('frpc-log-5')
    expect(await svc.setupTunnelListener('5')).toBe(false)
    expect(lines().at(-1)).toContain('<span style="color: #d03050">设置隧道 5 日志监听器失败: ')
    bridge.refuseListen.clear()
    expect(await svc.setupTunnelListener('5')).toBe(true)
    expect(await svc.setupTunnelListener('')).toBe(false)
    expect(await svc.setupTunnelListener(5)).toBe(false)
  })

  it('answers false on stored tunnel states that are not JSON, with no pruning timer', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    localStorage.setItem('tunnelStates', '{broken')
    expect(await svc.initialize()).toBe(false)
    expect(svc.initialized).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
    expect(bridge.listening('log')).toBe(1)
    expect(bridge.listening('tunnel-event')).toBe(1)
    expect(lines().at(-1)).toContain('设置日志监听器失败: ')
    localStorage.removeItem('tunnelStates')
    expect(await svc.initialize()).toBe(true)
    expect(bridge.listening('log')).toBe(1)
    expect(vi.getTimerCount()).toBe(1)
  })

  it('prunes every minute once started', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    await svc.initialize()
    const prune = vi.spyOn(svc, 'pruneLogsIfNeeded')
    vi.advanceTimersByTime(120_000)
    expect(prune).toHaveBeenCalledTimes(2)
  })

  it('clearing keeps the subscriptions and removes the listener marks', async () => {
    await svc.initialize()
    await svc.setupTunnelListener('12')
    localStorage.setItem('tunnel_listener_set_12', 'true')
    localStorage.setItem('tunnelStates', '{}')
    svc.clearLogs()
    expect(lines()).toEqual([])
    expect([...svc.getTunnelLogIndices().keys()]).toEqual(['all'])
    expect(localStorage.getItem('frpcLogs')).toBeNull()
    expect(localStorage.getItem('tunnel_listener_set_12')).toBeNull()
    expect(localStorage.getItem('tunnelStates')).toBe('{}')
    bridge.fire('frpc-log-12', { message: 'again' })
    await flush()
    expect(index('12')).toEqual([tunnelLine('12', 'again')])
  })

  it('is one service per page', () => {
    expect(useLogsStore()).toBe(svc)
  })
})
