import { describe, expect, it } from 'vitest'
import {
  buildRow,
  buildRows,
  disabledReason,
  filterRows,
  rowEnabled,
  rowToProxy,
  type TypeFilter,
} from '../src/services/tunnelRows'
import type { ProxyRow, UserProxy } from '../src/services/types'
import { proxy } from './tunnelFixtures'

describe('the row built from a tunnel record', () => {
  const remotes: Array<[string, Partial<UserProxy>, string]> = [
    ['tcp without a port appends the remote port', {}, 'node.example.com:20001'],
    ['udp without a port appends it too', { proxyType: 'UDP' }, 'node.example.com:20001'],
    ['an address that holds a port stays', { connectAddress: 'n.example.com:30000' }, 'n.example.com:30000'],
    ['http keeps its address as it comes', { proxyType: 'http', connectAddress: 'a.example.com' }, 'a.example.com'],
    ['https too', { proxyType: 'HTTPS', connectAddress: 'b.example.com' }, 'b.example.com'],
  ]
  it.each(remotes)('%s', (_, over, remote) => expect(buildRow(proxy(over)).remote).toBe(remote))

  it('maps the record, starts stopped and carries the fields the menu needs', () => {
    expect(buildRow(proxy({ localIp: '::1', localPort: 22 }))).toEqual({
      id: 1,
      name: 'web',
      type: 'tcp',
      node: '本地测试节点',
      nodeId: 1,
      local: '::1:22',
      remote: 'node.example.com:20001',
      status: 'stopped',
      apiStatus: true,
      apiOnline: false,
      useCompression: false,
      useEncryption: true,
      domain: '[]',
      remotePort: 20001,
      custom: '',
      autoTls: 'false',
      forceHttps: false,
      proxyProtocolVersion: false,
      extAddress: [],
      nodeHostname: 'cname.example.com',
    })
  })

  it('sorts by id and refuses a record that lacks a field the row is made of', () => {
    expect(buildRows([proxy({ id: 9 }), proxy({ id: 2 }), proxy({ id: 5 })]).map((r) => r.id)).toEqual([2, 5, 9])
    const broken = proxy() as any
    delete broken.connectAddress
    expect(() => buildRows([proxy(), broken])).toThrow()
  })

  const enabled: Array<[string, Partial<ProxyRow>, boolean, string]> = [
    ['enabled, not online', {}, true, ''],
    ['online elsewhere', { apiOnline: true }, false, '隧道已在其它地方启动'],
    ['disabled on the service', { apiStatus: false }, false, '隧道已被禁用'],
    ['disabled and online', { apiStatus: false, apiOnline: true }, false, '隧道已被禁用'],
    ['running here while online', { apiOnline: true, status: 'running' }, true, ''],
  ]
  it.each(enabled)('%s', (_, over, ok, reason) => {
    const row = { ...buildRow(proxy()), ...over }
    expect(rowEnabled(row)).toBe(ok)
    expect(disabledReason(row)).toBe(reason)
  })
})

describe('the list filters', () => {
  const rows = buildRows([
    proxy({ id: 1, proxyName: 'Web', localPort: 8080, remotePort: 20001 }),
    proxy({ id: 2, proxyName: 'game', proxyType: 'udp', localPort: 19132, remotePort: 30002 }),
    proxy({ id: 13, proxyName: 'blog', proxyType: 'http', connectAddress: 'blog.example.com', localPort: 80, remotePort: 8443 }),
    proxy({ id: 14, proxyName: 'api', proxyType: 'https', connectAddress: 'api.example.com:4443', localPort: 443, remotePort: 0 }),
  ])
  const cases: Array<[string, TypeFilter, number[]]> = [
    ['', 'all', [1, 2, 13, 14]],
    ['  ', 'tcp', [1]],
    ['', 'udp', [2]],
    ['WEB', 'all', [1]],
    ['1', 'all', [1, 2, 13, 14]],
    ['14', 'all', [14]],
    ['blog.example', 'all', [13]],
    ['127.0.0.1:19132', 'all', [2]],
    ['8443', 'all', [13]],
    ['8443', 'tcp', []],
    ['4443', 'all', [14]],
    ['30002', 'udp', [2]],
    ['nothing', 'all', []],
  ]
  it.each(cases)('text %j, type %s', (text, type, ids) => {
    expect(filterRows(rows, text, type).map((r) => r.id)).toEqual(ids)
  })
})

describe('the record handed to the menu views', () => {
  it('splits the local address at its last colon, so an IPv6 address survives', () => {
    const p = rowToProxy(buildRow(proxy({ localIp: 'fe80::1', localPort: 3000 })))
    expect([p.localIp, p.localPort]).toEqual(['fe80::1', 3000])
  })

  it('fills absent values with their defaults and marks a remote port of 0 as none', () => {
    const row = { ...buildRow(proxy({ remotePort: 0 })) } as any
    for (const f of ['domain', 'custom', 'autoTls', 'extAddress', 'nodeHostname', 'forceHttps']) delete row[f]
    const p = rowToProxy(row)
    expect(p).toMatchObject({
      remotePort: -1,
      domain: '[]',
      custom: '',
      autoTls: 'false',
      extAddress: [],
      nodeHostname: '',
      forceHttps: false,
      connectAddress: 'node.example.com:0',
      lastLogin: 0,
      lastupdate: 0,
    })
  })
})
