import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, FakeBridge } from './fakeBridge'
import { raceTunnelStart, startFailureText, type StartOutcome } from '../src/services/tunnelStart'

let bridge: FakeBridge

beforeEach(() => {
  vi.useFakeTimers()
  bridge = new FakeBridge().on('emit_event', (a) => bridge.fire(a.event, a.payload))
})
afterEach(() => {
  bridge.stop()
  vi.useRealTimers()
})

const successEvent = (message?: string) =>
  window.dispatchEvent(new CustomEvent('tunnel-5-success', { detail: message === undefined ? {} : { message } }))
const output = (message: string) => bridge.fire('frpc-log-5', { message })

interface Case {
  name: string
  start?: () => unknown
  status?: () => unknown
  after?: number
  outcome: StartOutcome
}

const cases: Case[] = [
  {
    name: 'the success event settles with its line',
    start: () => void setTimeout(() => successEvent('[I] [5] start proxy success')),
    outcome: { ok: true, message: '[I] [5] start proxy success', timedOut: false },
  },
  {
    name: 'a success event without a message',
    start: () => void setTimeout(() => successEvent()),
    outcome: { ok: true, message: '隧道启动成功', timedOut: false },
  },
  {
    name: 'a failure line settles with its reason',
    start: () => void setTimeout(() => output('[E] 启动失败:  端口 8080 被占用')),
    outcome: { ok: false, message: '端口 8080 被占用', timedOut: false },
  },
  {
    name: 'a failure line without a colon gives the whole line',
    start: () => void setTimeout(() => output('错误: 隧道启动失败')),
    outcome: { ok: false, message: '错误: 隧道启动失败', timedOut: false },
  },
  {
    name: '25 s with the process running',
    status: () => true,
    after: 25_000,
    outcome: { ok: false, message: '进程已运行但未收到日志事件，启动结果未知', timedOut: true },
  },
  {
    name: '25 s with the process gone',
    status: () => false,
    after: 25_000,
    outcome: { ok: false, message: '启动超时，请检查日志', timedOut: true },
  },
  {
    name: '25 s and a failed check',
    status: () => {
      throw '检查失败'
    },
    after: 25_000,
    outcome: { ok: false, message: '启动超时: 检查失败', timedOut: true },
  },
  {
    name: 'the start command failing',
    start: () => {
      throw '该隧道已经在运行中'
    },
    outcome: { ok: false, message: '该隧道已经在运行中', timedOut: false },
  },
]

describe('the outcome of a start', () => {
  it.each(cases)('$name', async ({ start, status, after = 0, outcome }) => {
    bridge.on('start_frpc_instance', start ?? (() => '启动成功')).on('check_frpc_status', status ?? (() => true))
    let result: StartOutcome | undefined
    raceTunnelStart({ id: '5', name: 'web', token: 'tok' }).then((o) => (result = o))
    await vi.advanceTimersByTimeAsync(after > 0 ? after - 1 : 10)
    if (after > 0) {
      expect(result).toBeUndefined()
      await vi.advanceTimersByTimeAsync(1)
    }
    expect(result).toEqual(outcome)
    // Later outcomes change nothing and the race leaves nothing behind.
    successEvent('start proxy success')
    output('启动失败: late')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(result).toEqual(outcome)
    expect(bridge.listening('frpc-log-5')).toBe(0)
    expect(bridge.callsOf('check_frpc_status')).toHaveLength(after > 0 ? 2 : 1)
  })

  it('subscribes to the output, announces the start, clears an exited client and then starts', async () => {
    bridge.on('start_frpc_instance', () => '启动成功')
    raceTunnelStart({ id: '5', name: 'web <1>', token: 'tok' })
    await vi.advanceTimersByTimeAsync(10)
    const order = bridge.calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen ${c.args.event}` : c.cmd))
    expect(order).toEqual(['listen frpc-log-5', 'emit_event', 'check_frpc_status', 'start_frpc_instance'])
    expect(bridge.callsOf('emit_event')[0].args).toEqual({
      event: 'tunnel-event',
      payload: { type: 'start', tunnelId: '5', tunnelName: 'web <1>' },
    })
    expect(bridge.callsOf('start_frpc_instance')[0].args).toEqual({ id: '5', token: 'tok', tunnelId: '5' })
  })
})

describe('a race that ends before the client is started', () => {
  const endings: Array<[string, () => Promise<void>, StartOutcome]> = [
    [
      'a failure line',
      async () => {
        output('[E] 启动失败: 配置无效')
        await vi.advanceTimersByTimeAsync(10)
      },
      { ok: false, message: '配置无效', timedOut: false },
    ],
    [
      'the timer',
      async () => {
        await vi.advanceTimersByTimeAsync(25_000)
      },
      { ok: false, message: '启动超时，请检查日志', timedOut: true },
    ],
  ]
  it.each(endings)('ended by %s, starts no client when the status answer comes later', async (_, end, outcome) => {
    const first = deferred<boolean>()
    let asked = 0
    bridge.on('start_frpc_instance', () => '启动成功').on('check_frpc_status', () => (asked++ === 0 ? first.promise : false))
    let result: StartOutcome | undefined
    raceTunnelStart({ id: '5', name: 'web', token: 'tok' }).then((o) => (result = o))
    await vi.advanceTimersByTimeAsync(10)
    await end()
    expect(result).toEqual(outcome)
    first.resolve(false)
    await vi.advanceTimersByTimeAsync(10)
    expect(bridge.callsOf('start_frpc_instance')).toEqual([])
  })
})

describe('a line heard while the output subscription is being answered', () => {
  it('settles the race, and the race leaves no subscription and starts nothing', async () => {
    bridge.on('start_frpc_instance', () => '启动成功').on('check_frpc_status', () => false)
    // The shell answers the subscription right after taking it: a line may come in between.
    const early = () => {
      document.removeEventListener('pq-bridge:reply', early)
      output('[E] 启动失败: 配置无效')
    }
    document.addEventListener('pq-bridge:reply', early)
    let result: StartOutcome | undefined
    raceTunnelStart({ id: '5', name: 'web', token: 'tok' }).then((o) => (result = o))
    await vi.advanceTimersByTimeAsync(30_000)
    expect(result).toEqual({ ok: false, message: '配置无效', timedOut: false })
    expect(bridge.listening('frpc-log-5')).toBe(0)
    expect(bridge.callsOf('start_frpc_instance')).toEqual([])
  })
})

describe('failure lines', () => {
  const lines: Array<[string, string | null]> = [
    ['启动失败: reason', 'reason'],
    ['[E] proxy 启动失败:reason here', 'reason here'],
    ['启动失败', '启动失败'],
    ['\x1b[1;31m[E] 启动失败: 远程端口已被占用 \x1b[0m', '远程端口已被占用'],
    ['start proxy success', null],
  ]
  it.each(lines)('%j gives %j', (line, reason) => expect(startFailureText(line)).toBe(reason))
})
