import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { readFileSync, readdirSync } from 'node:fs'
import { resolve } from 'node:path'
import { FakeBridge } from './fakeBridge'
import * as commands from '../src/native/commands'

// The native command table as its sources declare it: each row's name, and the argument
// readers its body calls, in order.
type Reader = 'text' | 'boolean' | 'port' | 'any' | 'optional_text' | 'optional_json'
interface NativeCommand {
  name: string
  args: { key: string; reader: Reader }[]
}

// The text of the brace block that opens at `start`.
function block(source: string, start: number): string {
  let depth = 0
  for (let i = start; i < source.length; i++) {
    if (source[i] === '{') depth++
    else if (source[i] === '}' && --depth === 0) return source.slice(start, i + 1)
  }
  throw new Error('unbalanced braces')
}

function nativeTable(): Map<string, NativeCommand> {
  const dir = resolve(__dirname, '../../src/app') + '/'
  const table = new Map<string, NativeCommand>()
  for (const file of readdirSync(dir).filter((f) => /^commands_\w+\.cpp$/.test(f))) {
    const source = readFileSync(dir + file, 'utf8')
    const bodies = new Map<string, string>()
    for (const m of source.matchAll(/Result<json> (\w+)\(const Args&[^)]*\) \{/g)) {
      bodies.set(m[1], block(source, m.index! + m[0].length - 1))
    }
    const rows = [...source.matchAll(/\{"(\w+)", Run::(?:Sync|Async),/g)]
    rows.forEach((row, i) => {
      const end = i + 1 < rows.length ? rows[i + 1].index : source.indexOf('};', row.index)
      const cell = source.slice(row.index! + row[0].length, end).trim()
      const named = /^(\w+)\}/.exec(cell)
      const body = named ? bodies.get(named[1]) : cell
      if (body === undefined) throw new Error(`no body found for ${row[1]} in ${file}`)
      const args = [...body.matchAll(/args\.(\w+)\("(\w+)"\)/g)].map((m) => ({ key: m[2], reader: m[1] as Reader }))
      if (table.has(row[1])) throw new Error(`${row[1]} listed twice`)
      table.set(row[1], { name: row[1], args })
    })
  }
  return table
}

const fits: Record<Reader, (v: unknown) => boolean> = {
  text: (v) => typeof v === 'string',
  boolean: (v) => typeof v === 'boolean',
  port: (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 65535,
  any: (v) => v !== undefined,
  optional_text: (v) => v === undefined || v === null || typeof v === 'string',
  optional_json: () => true,
}

// One call per typed function, with every optional argument given.
const calls: Record<string, () => Promise<unknown>> = {
  getEnv: () => commands.getEnv('USE_DOH'),
  setEnv: () => commands.setEnv('DOH_ADDR', '1.1.1.1'),
  getBuildInfo: () => commands.getBuildInfo(),
  getQelVersion: () => commands.getQelVersion(),
  getSystemInfo: () => commands.getSystemInfo(),
  getDetailedSystemInfo: () => commands.getDetailedSystemInfo(),
  getAppDataDir: () => commands.getAppDataDir(),
  openAppDataDir: () => commands.openAppDataDir(),
  checkProxyBypass: () => commands.checkProxyBypass(),
  toggleAutoStart: () => commands.toggleAutoStart(true),
  checkAutoStart: () => commands.checkAutoStart(),
  debugAutoStart: () => commands.debugAutoStart(),
  emitEvent: () => commands.emitEvent('log', { message: 'x' }),
  exitApp: () => commands.exitApp(),
  checkAndDownload: () => commands.checkAndDownload(),
  downloadFrpc: () => commands.downloadFrpc(),
  getFrpcCliVersion: () => commands.getFrpcCliVersion(),
  getFrpcVersion: () => commands.getFrpcVersion(),
  startFrpcInstance: () => commands.startFrpcInstance(12, 'tok'),
  stopFrpcInstance: () => commands.stopFrpcInstance(12),
  checkFrpcStatus: () => commands.checkFrpcStatus('12'),
  killAllProcesses: () => commands.killAllProcesses(),
  proxyApi: () => commands.proxyApi({ url: 'getUserInfo', method: 'POST', headers: { Authorization: 'a' }, body: {} }),
  tcpPing: () => commands.tcpPing('node.example.test', 8120),
  testNetworkConnection: () => commands.testNetworkConnection(),
  getLocalPorts: () => commands.getLocalPorts(),
  startLocalOauthServer: () => commands.startLocalOauthServer(),
  oauthCallback: () => commands.oauthCallback('code-1', 'http://127.0.0.1:5/oauth_callback'),
  keloRequestLogin: () => commands.keloRequestLogin(),
  keloWaitAuthorization: () => commands.keloWaitAuthorization('req-1'),
  keloCancelWait: () => commands.keloCancelWait('req-1'),
  keloPollLogin: () => commands.keloPollLogin('req-1'),
  keloGeneratePublicKey: () => commands.keloGeneratePublicKey(),
  checkUpdate: () => commands.checkUpdate(),
  downloadAndInstallUpdate: () => commands.downloadAndInstallUpdate(),
  installUpdate: () => commands.installUpdate(),
}

let bridge: FakeBridge
beforeEach(() => (bridge = new FakeBridge()))
afterEach(() => bridge.stop())

async function sent(run: () => Promise<unknown>) {
  bridge.calls = []
  await run().catch(() => {})
  expect(bridge.calls).toHaveLength(1)
  return bridge.calls[0]
}

describe('typed commands against the native table', () => {
  const table = nativeTable()

  it('the table holds the 36 commands and every one has exactly one typed function', async () => {
    expect(table.size).toBe(36)
    const exported = Object.entries(commands).filter(([, v]) => typeof v === 'function').map(([k]) => k)
    expect(exported.sort()).toEqual(Object.keys(calls).sort())
    const names: string[] = []
    for (const run of Object.values(calls)) names.push((await sent(run)).cmd)
    expect(names.sort()).toEqual([...table.keys()].sort())
  })

  it.each(Object.keys(calls))('%s sends the keys its native body reads, of the kinds it reads', async (fn) => {
    const call = await sent(calls[fn])
    const native = table.get(call.cmd)!
    expect(Object.keys(call.args).sort()).toEqual(native.args.map((a) => a.key).sort())
    for (const { key, reader } of native.args) expect(fits[reader](call.args[key]), `${key} as ${reader}`).toBe(true)
  })
})

describe('arguments and answers', () => {
  it('sends tunnel ids as text, the same id twice for a start', async () => {
    expect((await sent(() => commands.startFrpcInstance(7, 'tok'))).args).toEqual({ id: '7', token: 'tok', tunnelId: '7' })
    expect((await sent(() => commands.stopFrpcInstance(7))).args).toEqual({ id: '7' })
  })

  it('leaves optional arguments out when they are not given', async () => {
    expect((await sent(() => commands.oauthCallback('c'))).args).toEqual({ code: 'c' })
    expect((await sent(() => commands.proxyApi({ url: 'getNodeStatus', method: 'GET' }))).args).toEqual({
      url: 'getNodeStatus',
      method: 'GET',
    })
  })

  it('emits the page events with their payload, null included', async () => {
    const payload = { type: 'stop' as const, tunnelId: '3', tunnelName: 'web' }
    expect(await sent(() => commands.emitEvent('tunnel-event', payload))).toEqual({
      cmd: 'emit_event',
      args: { event: 'tunnel-event', payload },
    })
  })

  const versions: [string, string, unknown][] = [
    ['the record', '{"filename":"frpc_linux_amd64","path":"/d/frpc_linux_amd64","version":"未知"}', { filename: 'frpc_linux_amd64', path: '/d/frpc_linux_amd64', version: '未知' }],
    ['not JSON', 'frpc 0.51', 'reject'],
    ['a member that is not text', '{"filename":"f","path":"p","version":1}', 'reject'],
    ['JSON null', 'null', 'reject'],
  ]
  it.each(versions)('reads the client version answer: %s', async (_n, text, expected) => {
    bridge.on('get_frpc_cli_version', () => text)
    if (expected === 'reject') await expect(commands.getFrpcCliVersion()).rejects.toBeInstanceOf(Error)
    else expect(await commands.getFrpcCliVersion()).toEqual(expected)
  })

  it('passes a native refusal on as it came', async () => {
    bridge.on('tcp_ping', () => {
      throw 'invalid args `port` for command `tcp_ping`: type must be number'
    })
    await expect(commands.tcpPing('h', null)).rejects.toBe('invalid args `port` for command `tcp_ping`: type must be number')
  })
})
