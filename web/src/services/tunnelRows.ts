// The tunnel list's rows: built from the service's tunnel records, filtered, turned back into
// records for the card menu's views, and remembered as the running set.
import type { ProxyRow, UserProxy } from './types'
import { localKey } from './storageKeys'

const READ_FIELDS = [
  'id',
  'proxyName',
  'proxyType',
  'friendlyNode',
  'nid',
  'localIp',
  'localPort',
  'connectAddress',
  'status',
  'online',
] as const

const isWeb = (type: string) => {
  const t = type.toLowerCase()
  return t === 'http' || t === 'https'
}

export function remoteAddress(type: string, connectAddress: string, remotePort: unknown): string {
  if (isWeb(type) || connectAddress.includes(':')) return connectAddress
  return `${connectAddress}:${remotePort}`
}

// Throws when the record lacks a field the row is made of.
export function buildRow(p: UserProxy): ProxyRow {
  for (const f of READ_FIELDS) {
    if ((p as any)?.[f] === undefined || (p as any)[f] === null) throw new Error(`隧道记录缺少字段 ${f}`)
  }
  const type = String(p.proxyType)
  return {
    id: p.id,
    name: p.proxyName,
    type,
    node: p.friendlyNode,
    nodeId: p.nid,
    local: `${p.localIp}:${p.localPort}`,
    remote: remoteAddress(type, String(p.connectAddress), p.remotePort),
    status: 'stopped',
    apiStatus: p.status,
    apiOnline: p.online,
    useCompression: p.useCompression,
    useEncryption: p.useEncryption,
    domain: p.domain,
    remotePort: p.remotePort,
    custom: p.custom,
    autoTls: p.autoTls,
    forceHttps: p.forceHttps,
    proxyProtocolVersion: p.proxyProtocolVersion,
    extAddress: p.extAddress,
    nodeHostname: p.nodeHostname,
  }
}

export const buildRows = (list: UserProxy[]) => list.map(buildRow).sort((a, b) => a.id - b.id)

export const rowEnabled = (row: ProxyRow) =>
  row.status === 'running' || (row.apiStatus === true && row.apiOnline === false)

export function disabledReason(row: ProxyRow): string {
  if (rowEnabled(row)) return ''
  if (row.apiStatus !== true) return '隧道已被禁用'
  return row.apiOnline === true ? '隧道已在其它地方启动' : ''
}

function portAfterLastColon(text: string): number | null {
  const at = text.lastIndexOf(':')
  if (at < 0) return null
  const tail = text.slice(at + 1)
  return /^\d+$/.test(tail) ? Number(tail) : null
}

export type TypeFilter = 'all' | 'tcp' | 'udp'

export function filterRows(rows: ProxyRow[], text: string, type: TypeFilter): ProxyRow[] {
  const byType = type === 'all' ? rows : rows.filter((r) => r.type.toLowerCase() === type)
  const needle = text.trim().toLowerCase()
  if (needle === '') return byType
  const asNumber = /^\d+$/.test(needle) ? Number(needle) : null
  return byType.filter((r) => {
    if (
      String(r.id).includes(needle) ||
      r.name.toLowerCase().includes(needle) ||
      r.local.toLowerCase().includes(needle) ||
      r.remote.toLowerCase().includes(needle)
    ) {
      return true
    }
    if (asNumber === null) return false
    if (portAfterLastColon(r.local) === asNumber) return true
    const remotePort =
      r.remotePort === undefined || r.remotePort === null || r.remotePort === 0 || r.remotePort === -1
        ? portAfterLastColon(r.remote)
        : r.remotePort
    return remotePort === asNumber
  })
}

// The record the menu's views are given. The local part is split at its last ":", the one
// the row put there, so that an IPv6 address such as ::1 survives an edit.
export function rowToProxy(row: ProxyRow): UserProxy {
  const at = row.local.lastIndexOf(':')
  const localIp = at < 0 ? row.local : row.local.slice(0, at)
  const localPort = at < 0 ? NaN : Number(row.local.slice(at + 1))
  return {
    id: row.id,
    proxyName: row.name,
    proxyType: row.type,
    friendlyNode: row.node,
    nid: row.nodeId,
    localIp,
    localPort,
    connectAddress: row.remote,
    remotePort: row.remotePort ? row.remotePort : -1,
    status: row.apiStatus,
    online: row.apiOnline,
    useCompression: row.useCompression ?? false,
    useEncryption: row.useEncryption ?? false,
    forceHttps: row.forceHttps ?? false,
    proxyProtocolVersion: row.proxyProtocolVersion ?? false,
    domain: row.domain ?? '[]',
    custom: row.custom ?? '',
    autoTls: row.autoTls ?? 'false',
    extAddress: row.extAddress ?? [],
    nodeHostname: row.nodeHostname ?? '',
    lastLogin: 0,
    lastupdate: 0,
  }
}

// ---- the stored running set -------------------------------------------------------------

export type TunnelStates = Record<string, string>

export function runningStates(rows: ProxyRow[]): TunnelStates {
  const states: TunnelStates = {}
  for (const r of rows) if (r.status === 'running') states[String(r.id)] = 'running'
  return states
}

// The stored object, or null when absent or not an object.
export function readTunnelStates(): TunnelStates | null {
  let text: string | null = null
  try {
    text = localStorage.getItem(localKey.tunnelStates)
  } catch (err) {
    console.error('读取隧道状态失败:', err)
    return null
  }
  if (!text) return null
  try {
    const parsed = JSON.parse(text)
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null
  } catch {
    return null
  }
}

export function writeTunnelStates(states: TunnelStates) {
  try {
    localStorage.setItem(localKey.tunnelStates, JSON.stringify(states))
  } catch (err) {
    console.error('保存隧道状态失败:', err)
  }
}

// ---- what the cards show ------------------------------------------------------------------

export type TagType = 'default' | 'success' | 'warning' | 'info' | 'primary'

export function typeTagType(type: string): TagType {
  switch (type.toLowerCase()) {
    case 'tcp':
      return 'success'
    case 'udp':
      return 'warning'
    case 'http':
      return 'info'
    case 'https':
      return 'primary'
    default:
      return 'default'
  }
}
