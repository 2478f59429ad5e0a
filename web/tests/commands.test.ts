import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import { FakeBridge } from './fakeBridge'
import * as commands from '../src/native/commands'
import { contractSource, modulePath, readContract } from '../scripts/contract.mjs'

// The contract between page and native side, as data: each command's name and the argument
// readers the native side runs, in order.
type Reader = 'text' | 'boolean' | 'port' | 'any' | 'optional_text' | 'optional_json'
const contract = readContract()
const table = new Map(contract.commands.map((c) => [c.name, c]))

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

describe('typed commands against the contract', () => {
  it('the page types are the ones made from the contract', () => {
    expect(readFileSync(modulePath, 'utf8')).toBe(contractSource(contract))
  })

  it('the contract names each command once and every one has exactly one typed function', async () => {
    expect(table.size).toBe(contract.commands.length)
    const exported = Object.entries(commands).filter(([, v]) => typeof v === 'function').map(([k]) => k)
    expect(exported.sort()).toEqual(Object.keys(calls).sort())
    const names: string[] = []
    for (const run of Object.values(calls)) names.push((await sent(run)).cmd)
    expect(names.sort()).toEqual([...table.keys()].sort())
  })

  it.each(Object.keys(calls))('%s sends the keys the contract declares, of the kinds declared', async (fn) => {
    const call = await sent(calls[fn])
    const declared = table.get(call.cmd)!.args
    expect(Object.keys(call.args).sort()).toEqual(declared.map((a) => a.key).sort())
    for (const { key, reader } of declared) {
      expect(fits[reader as Reader](call.args[key]), `${key} as ${reader}`).toBe(true)
    }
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
