// The tunnel form's model, its defaults, random values, the record it hands over, and the
// local-port picker's entries.
import type { LocalPortEntry, NodeInfo, ProxyForm, UserProxy } from './types'

export const reservedRemotePorts = [25565, 19132, 8233, 80, 443]

export const NAME_ALPHABET = 'Aa1Bb2Cc3Dd4Ff6Gg7Hh8Ii9Jj2Ll3Mm4Nn5Oo6Pp7Qq8Rr9Ss1Tt2Uu3Vv4Ww5Xx6Yy7Zz'

export const systemProcessNames: string[] = [
  'system',
  'svchost',
  'services',
  'idle',
  'init',
  'systemd',
  'launchd',
  'root',
  'spoolsv',
  'lsass',
  'kernel_task',
  'kthreadd',
  'kworker',
  'rcu_sched',
  'rcu_bh',
  'migration',
  'watchdog',
  'kswapd',
  'bioset',
  'cpuhp',
  ...Array.from({ length: 256 }, (_, i) => `cpuhp/${i}`),
]

export const MINECRAFT_PORTS = [25565, 19132]

export type Random = () => number

export function randomName(random: Random = Math.random): string {
  let tail = ''
  for (let i = 0; i < 7; i++) tail += NAME_ALPHABET[Math.round(random() * 70)]
  return `QEL_${tail}`
}

const DEFAULT_PORT_RANGE: [number, number] = [20000, 65535]
const MAX_DRAWS = 1000

// A range "(low,high)" as the node gives it; anything else falls back to the default range.
export function portRange(allowPort: string | null | undefined): [number, number] {
  if (!allowPort) return DEFAULT_PORT_RANGE
  const [a, b] = allowPort.replace('(', '').replace(')', '').split(',')
  const low = Number(a)
  const high = Number(b)
  if (!Number.isInteger(low) || !Number.isInteger(high) || high - low < 3) return DEFAULT_PORT_RANGE
  return [low, high]
}

// A whole number from low + 1 to high - 2 that is not reserved. A range with no free port
// (after a bounded number of draws) takes the default range instead.
export function randomRemotePort(allowPort: string | null | undefined, random: Random = Math.random): number {
  for (const [low, high] of [portRange(allowPort), DEFAULT_PORT_RANGE]) {
    for (let n = 0; n < MAX_DRAWS; n++) {
      const port = Math.floor(random() * (high - low - 2)) + low + 1
      if (!reservedRemotePorts.includes(port)) return port
    }
  }
  return DEFAULT_PORT_RANGE[0] + 1
}

// ---- the model --------------------------------------------------------------------------

// The ProxyForm plus the three values that are written into it at submit.
export interface FormState extends Omit<ProxyForm, 'local_port'> {
  local_port: number | null
  domainText: string | null
  autoTlsChoice: string
  customText: string
}

export function defaultState(): FormState {
  return {
    name: '',
    type: 'tcp',
    node_id: -1,
    local_addr: '127.0.0.1',
    local_port: null,
    remote_port: -1,
    domain_bind: '',
    dataEncrypt: false,
    dataGzip: false,
    autoTls: 'false',
    forceHttps: false,
    proxyProtocolVersion: false,
    custom: '',
    domainText: null,
    autoTlsChoice: 'false',
    customText: '',
  }
}

// The names held by a `domain` text; a text that is not a JSON list of names holds none.
export function domainNames(domain: unknown): string[] {
  if (typeof domain !== 'string' || domain === '') return []
  try {
    const parsed = JSON.parse(domain)
    return Array.isArray(parsed) ? parsed.filter((d) => typeof d === 'string') : []
  } catch {
    return []
  }
}

export const isWebType = (type: string) => type === 'http' || type === 'https'

export function stateFromProxy(p: UserProxy): FormState {
  const type = String(p.proxyType).toLowerCase()
  return {
    ...defaultState(),
    proxy_id: p.id,
    name: p.proxyName,
    type,
    node_id: p.nid,
    local_addr: p.localIp,
    local_port: Number.isFinite(p.localPort) ? p.localPort : null,
    remote_port: p.remotePort,
    domain_bind: p.domain,
    dataEncrypt: p.useEncryption,
    dataGzip: p.useCompression,
    autoTls: p.autoTls,
    forceHttps: p.forceHttps,
    proxyProtocolVersion: p.proxyProtocolVersion,
    custom: p.custom,
    domainText: isWebType(type) ? domainNames(p.domain).join(',') : null,
    autoTlsChoice: p.autoTls,
    customText: p.custom,
  }
}

// Blank entries (a trailing comma, ",,", spaces) are no domain and are not sent.
export function domainsToJson(text: string): string {
  return JSON.stringify(
    text
      .split(',')
      .map((d) => d.trim())
      .filter((d) => d !== ''),
  )
}

// The record handed to the host after validation.
export function finishForm(state: FormState, node: Pick<NodeInfo, 'id'> | null): ProxyForm {
  const { domainText, autoTlsChoice, customText, ...model } = state
  const form: ProxyForm = { ...model, local_port: model.local_port as number }
  if (node) form.node_id = node.id
  if (domainText !== null) form.domain_bind = domainsToJson(domainText)
  if (form.local_addr === 'localhost') form.local_addr = '127.0.0.1'
  form.autoTls = autoTlsChoice
  form.custom = customText
  return form
}

// The local port a type change brings: http takes 80 for an empty port or 443, https 443 for
// an empty port or 80; any other port stays.
export function portForType(type: string, port: number | null): number | null {
  if (type === 'http' && (port === null || port === 443)) return 80
  if (type === 'https' && (port === null || port === 80)) return 443
  return port
}

// ---- validation --------------------------------------------------------------------------

export const FORM_INVALID = '请正确的填写数据。'

export const portMissing = (v: unknown) => v === null || v === undefined || v === -1 || v === '-1'

// A text field that may not begin or end with a blank, nor end with two commas.
export const domainInputAllowed = (v: string) => !/^\s|\s$|,,$/.test(v)

// ---- automatic TLS -------------------------------------------------------------------------

export interface TlsOption {
  label: string
  value: string
  disabled?: boolean
}

const KEEP_THIRD = ['false', 'true', '开启', '关闭']

// The third option for a search text; null when the text leaves it as it was.
export function thirdTlsOption(search: string): TlsOption | null {
  if (search === '') return { label: '输入证书文件名', value: 'none', disabled: true }
  if (KEEP_THIRD.includes(search)) return null
  return { label: search, value: search }
}

export const initialTlsOptions = (): TlsOption[] => [
  { label: '关闭', value: '' },
  { label: '开启', value: 'true' },
  { label: '可输入对应目录下证书文件名', value: 'none', disabled: true },
]

// ---- the local-port picker ---------------------------------------------------------------

export type PortType = 'TCP' | 'UDP'

export interface PortEntry {
  port: number
  type?: PortType
  pid?: number | null
  process?: string | null
}

type Listed = Array<LocalPortEntry | number> | undefined | null

function entriesOf(list: Listed, type: PortType): PortEntry[] {
  if (!Array.isArray(list)) return []
  return list.map((e) => (typeof e === 'number' ? { port: e } : { ...e, type }))
}

// TCP first; bare numbers become entries with only their port.
export function portEntries(report: { tcp?: Listed; udp?: Listed } | null | undefined): PortEntry[] {
  return [...entriesOf(report?.tcp, 'TCP'), ...entriesOf(report?.udp, 'UDP')]
}

export function isSystemProcess(name: string | null | undefined): boolean {
  if (!name || name.trim() === '') return true
  const lower = name.toLowerCase()
  return systemProcessNames.some(
    (s) => lower === s || lower.startsWith(`${s} `) || lower.includes(`${s}.exe`),
  )
}

export interface PortFilter {
  type: 'all' | PortType
  hideSystem: boolean
  search: string
}

export function filterPortEntries(entries: PortEntry[], f: PortFilter): PortEntry[] {
  const needle = f.search.trim().toLowerCase()
  const seen = new Set<string>()
  return entries.filter((e) => {
    if (f.type !== 'all' && e.type !== f.type) return false
    if (f.hideSystem && isSystemProcess(e.process)) return false
    if (
      needle !== '' &&
      !String(e.port).includes(needle) &&
      !(e.process ?? '').toLowerCase().includes(needle) &&
      !(e.type ?? '').toLowerCase().includes(needle) &&
      !(e.pid === null || e.pid === undefined ? '' : String(e.pid)).includes(needle)
    ) {
      return false
    }
    const key = JSON.stringify([e.type ?? null, e.port, e.pid ?? null, e.process ?? null])
    if (seen.has(key)) return false
    seen.add(key)
    return true
  })
}

export function chunk<T>(items: T[], size: number): T[][] {
  const rows: T[][] = []
  for (let i = 0; i < items.length; i += size) rows.push(items.slice(i, i + size))
  return rows
}
