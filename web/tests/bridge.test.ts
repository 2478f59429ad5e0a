import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, flush } from './fakeBridge'
import { emit, invoke, listen } from '../src/native/bridge'
import * as win from '../src/native/window'
import * as webview from '../src/native/webview'
import * as opener from '../src/native/opener'
import * as notification from '../src/native/notification'
import * as deepLink from '../src/native/deepLink'
import * as path from '../src/native/path'
import * as fs from '../src/native/fs'

let bridge: FakeBridge
beforeEach(() => (bridge = new FakeBridge()))
afterEach(() => bridge.stop())

describe('invoke', () => {
  it('resolves with the value and rejects with the error value as sent', async () => {
    bridge.on('get_qel_version', () => '0.8.1').on('proxy_api', () => {
      throw '不支持的HTTP方法'
    })
    await expect(invoke('get_qel_version')).resolves.toBe('0.8.1')
    await expect(invoke('proxy_api', { url: 'x', method: 'PATCH' })).rejects.toBe('不支持的HTTP方法')
    await expect(invoke('nope')).rejects.toBe('Command nope not found')
    expect(bridge.calls[1]).toEqual({ cmd: 'proxy_api', args: { url: 'x', method: 'PATCH' } })
  })

  it('settles each call once and ignores replies that are not its own', async () => {
    const seen: string[] = []
    let release!: () => void
    bridge.on('slow', () => new Promise<string>((r) => (release = () => r('late'))))
    const p = invoke('slow').then((v) => seen.push(v))
    await flush()
    for (const bad of [
      'not json',
      JSON.stringify({ id: 1, ok: true, value: 'not in a run' }),
      JSON.stringify([{ id: 'x', ok: true }, null]),
      JSON.stringify([{ id: 99999, ok: true, value: 'forged' }]),
    ]) {
      document.dispatchEvent(new CustomEvent('pq-bridge:reply', { detail: bad }))
    }
    expect(seen).toEqual([])
    release()
    await p
    await flush()
    expect(seen).toEqual(['late'])
  })

  it("sends one task's calls in one event and settles each from one run of answers", async () => {
    bridge.on('get_env', () => new Promise(() => {}))
    const a = invoke('get_env', { key: 'A' })
    const b = invoke('get_env', { key: 'B' })
    const cyclic: any = {}
    cyclic.self = cyclic
    const bad = invoke('get_env', cyclic)
    await expect(bad).rejects.toMatch(/circular|cyclic/i)
    await flush()
    expect(bridge.callEvents).toBe(1)
    expect(bridge.calls).toEqual([
      { cmd: 'get_env', args: { key: 'A' } },
      { cmd: 'get_env', args: { key: 'B' } },
    ])
    const [first, second] = JSON.parse(bridge.lastCallText!)
    bridge.reply({ id: second.id, ok: true, value: 'b' }, { id: first.id, ok: false, error: '没有' })
    await expect(b).resolves.toBe('b')
    await expect(a).rejects.toBe('没有')
    invoke('get_env', { key: 'C' })
    await flush()
    expect(bridge.callEvents).toBe(2)
  })

  it('gives every call its own id so concurrent answers reach the right caller', async () => {
    bridge.on('echo', (a) => new Promise((r) => setTimeout(() => r(a.v), a.delay)))
    const results = await Promise.all([
      invoke('echo', { v: 'a', delay: 20 }),
      invoke('echo', { v: 'b', delay: 0 }),
    ])
    expect(results).toEqual(['a', 'b'])
  })
})

describe('events', () => {
  it('delivers to the handler registered for the name until it unlistens', async () => {
    const got: unknown[] = []
    const other: unknown[] = []
    const stop = await listen('log', (e) => got.push(e.payload))
    await listen('update-progress', (e) => other.push(e.payload))
    bridge.fire('log', { message: 'a' })
    await flush()
    stop()
    stop()
    await flush()
    bridge.fire('log', { message: 'b' })
    await flush()
    expect(got).toEqual([{ message: 'a' }])
    expect(other).toEqual([])
    const un = bridge.callsOf('plugin:event|unlisten')
    expect(un).toHaveLength(1)
    expect(un[0].args).toMatchObject({ event: 'log' })
    expect(typeof un[0].args.eventId).toBe('number')
  })

  it('rejects a refused subscription and keeps no handler for it', async () => {
    bridge.refuseListen.add('log')
    const got: unknown[] = []
    await expect(listen('log', (e) => got.push(e))).rejects.toMatch('not allowed')
    // an event forged for every id the page could have used
    const forged = Array.from({ length: 50 }, (_, id) => ({ event: 'log', id, payload: 1 }))
    document.dispatchEvent(new CustomEvent('pq-bridge:events', { detail: JSON.stringify(forged) }))
    expect(got).toEqual([])
  })

  it('hands every event of a run to its handler in order, whatever one handler throws', async () => {
    const got: unknown[] = []
    let first = 0
    await listen('log', (e) => {
      if (first++ === 0) throw new Error('handler fault')
      got.push(e.payload)
    })
    const id = bridge.callsOf('plugin:event|listen').at(-1)!.args.handler
    const run = [
      { event: 'log', id, payload: 1 },
      null,
      { event: 'update-progress', id, payload: 'wrong name' },
      { event: 'log', id: String(id), payload: 'id as text' },
      { event: 'log', id, payload: 2 },
      { event: 'log', id, payload: 3 },
    ]
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    document.dispatchEvent(new CustomEvent('pq-bridge:events', { detail: JSON.stringify(run) }))
    document.dispatchEvent(new CustomEvent('pq-bridge:events', { detail: '{"event":"log"}' }))
    document.dispatchEvent(new CustomEvent('pq-bridge:events', { detail: 'not json' }))
    quiet.mockRestore()
    expect(got).toEqual([2, 3])
  })

  it('emits through the shell to every listener', async () => {
    const got: unknown[] = []
    await listen('tunnel-event', (e) => got.push(e.payload))
    await emit('tunnel-event', { type: 'stop', tunnelId: '7' })
    await flush()
    expect(got).toEqual([{ type: 'stop', tunnelId: '7' }])
  })
})

describe('shell services speak the documented keys', () => {
  const cases: [string, () => Promise<unknown>, string, object][] = [
    ['minimize', () => win.minimize(), 'plugin:window|minimize', {}],
    ['maximize other window', () => win.maximize({ label: 'oauth-login' }), 'plugin:window|maximize', { label: 'oauth-login' }],
    ['unmaximize', () => win.unmaximize(), 'plugin:window|unmaximize', {}],
    ['isMaximized', () => win.isMaximized(), 'plugin:window|is_maximized', {}],
    ['close', () => win.close(), 'plugin:window|close', {}],
    ['show', () => win.show(), 'plugin:window|show', {}],
    ['hide', () => win.hide(), 'plugin:window|hide', {}],
    ['setFocus', () => win.setFocus(), 'plugin:window|set_focus', {}],
    ['startDragging', () => win.startDragging(), 'plugin:window|start_dragging', {}],
    ['toggleMaximize', () => win.toggleMaximize(), 'plugin:window|internal_toggle_maximize', {}],
    ['getAllWindows', () => win.getAllWindows(), 'plugin:window|get_all_windows', {}],
    [
      'createWebviewWindow',
      () => webview.createWebviewWindow({ label: 'oauth-login', url: 'https://x/', title: '登录', width: 800, height: 600 }),
      'plugin:webview|create_webview_window',
      { label: 'oauth-login', url: 'https://x/', title: '登录', width: 800, height: 600, resizable: true, decorations: true, center: true },
    ],
    ['openUrl', () => opener.openUrl('https://a/b'), 'plugin:opener|open_url', { url: 'https://a/b' }],
    ['isPermissionGranted', () => notification.isPermissionGranted(), 'plugin:notification|is_permission_granted', {}],
    ['requestPermission', () => notification.requestPermission(), 'plugin:notification|request_permission', {}],
    ['sendNotification', () => notification.sendNotification({ title: 't', body: 'b' }), 'plugin:notification|notify', { title: 't', body: 'b' }],
    ['getCurrent', () => deepLink.getCurrent(), 'plugin:deep-link|get_current', {}],
    ['isRegistered', () => deepLink.isRegistered('pelimor'), 'plugin:deep-link|is_registered', { protocol: 'pelimor' }],
    ['register', () => deepLink.register('pelimor'), 'plugin:deep-link|register', { protocol: 'pelimor' }],
    ['unregister', () => deepLink.unregister('pelimor'), 'plugin:deep-link|unregister', { protocol: 'pelimor' }],
    ['resolveDirectory', () => path.resolveDirectory('AppData'), 'plugin:path|resolve_directory', { directory: 'AppData' }],
    ['join', () => path.join('/a', 'backgrounds', 'b.png'), 'plugin:path|join', { paths: ['/a', 'backgrounds', 'b.png'] }],
    ['mkdir', () => fs.mkdir('/a/backgrounds', { recursive: true }), 'plugin:fs|mkdir', { path: '/a/backgrounds', options: { recursive: true } }],
    ['remove', () => fs.remove('/a/b.png'), 'plugin:fs|remove', { path: '/a/b.png' }],
    ['writeFile', () => fs.writeFile('/a/b.bin', new Uint8Array([0, 255, 1, 0x80])), 'plugin:fs|write_file', { path: '/a/b.bin', data: 'AP8BgA==' }],
  ]
  it.each(cases)('%s', async (_name, run, cmd, args) => {
    bridge.commands.set(cmd, () => null)
    await run()
    expect(bridge.calls.at(-1)).toEqual({ cmd, args })
  })

  it('hands deep links, resizes and close requests to their handlers', async () => {
    const urls: string[][] = []
    const sizes: unknown[] = []
    const closes: unknown[] = []
    await deepLink.onOpenUrl((u) => urls.push(u))
    await win.onResized((s) => sizes.push(s))
    await win.onCloseRequested((c) => closes.push(c))
    bridge.fire('deep-link://new-url', ['pelimor://login?code=1', 5])
    bridge.fire('window://resized', { label: 'main', width: 800, height: 600 })
    bridge.fire('window://close-requested', { label: 'main' })
    await flush()
    expect(urls).toEqual([['pelimor://login?code=1']])
    expect(sizes).toEqual([{ label: 'main', width: 800, height: 600 }])
    expect(closes).toEqual([{ label: 'main' }])
  })
})
