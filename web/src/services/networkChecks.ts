// The network page's web probes and display rules. Probes go through the web view's own
// fetch, with its network stack and cross-origin rules.
import { endpoint } from './deployment'
import { fetchWithTimeout } from './timedFetch'

export type ProbeStatus = 'unknown' | 'reachable' | 'unreachable'

export interface ServiceRow {
  id: string
  label: string
  target: string
  status: ProbeStatus
  checking: boolean
  error: string
  latency: number | null
}

export function serviceRows(): ServiceRow[] {
  const mainApi = `${endpoint('dev_api')}/commonQuery/get?key=test`
  const rows: [string, string, string][] = [
    ['main-api', 'PELIMOR 基本 API  (pmapi)', mainApi],
    ['backup-api', 'PELIMOR 备用 API  (qmriv)', mainApi],
    ['qelupd', 'Pelimor QEL 更新检查服务', `${endpoint('operator_api')}/updater/pmqel`],
    ['tovik-api', 'Tovik Network OPENAPI', endpoint('operator_api')],
    ['svnid', 'Solvane OpenID 用户中心', `${endpoint('idp_account')}/api/`],
    ['collect-api', 'Solvane 人机验证服务', `${endpoint('idp_captcha')}/gen`],
    ['i-vorsak', 'Tovik Network 基本资源服务', `${endpoint('operator_resources')}/`],
    ['r-vorsak', 'Tovik Network 大型资源文件服务', `${endpoint('operator_large_files')}/`],
    ['r-velds', 'Solvane 静态资源服务', `${endpoint('idp_static')}/`],
  ]
  return rows.map(([id, label, target]) => ({
    id, label, target, status: 'unknown', checking: false, error: '', latency: null,
  }))
}

export interface ProbeResult {
  status: Exclude<ProbeStatus, 'unknown'>
  latency: number | null
  error: string
}

// 2xx, 403 and 404 all show that the host answers.
export async function probe(target: string, signal?: AbortSignal): Promise<ProbeResult> {
  const start = performance.now()
  try {
    const res = await fetchWithTimeout(target, { signal })
    const latency = Math.round(performance.now() - start)
    const reachable = res.ok || res.status === 403 || res.status === 404
    return reachable
      ? { status: 'reachable', latency, error: '' }
      : { status: 'unreachable', latency, error: `HTTP ${res.status}: ${res.statusText}` }
  } catch (err) {
    return { status: 'unreachable', latency: null, error: failureText(err) }
  }
}

// "Load failed" is how WebKit words the refusal that other engines call "Failed to fetch".
export function failureText(err: unknown): string {
  const text = err instanceof Error ? err.message : typeof err === 'string' ? err : ''
  if (err instanceof TypeError && /CORS|Failed to fetch|Load failed/.test(text)) return 'CORS限制或网络问题'
  return text || '网络连接异常'
}

// Any answer within the time limit, even an opaque one, counts.
export async function internetReachable(signal?: AbortSignal): Promise<boolean> {
  try {
    await fetchWithTimeout(endpoint('internet_probe'), { mode: 'no-cors', signal })
    return true
  } catch {
    return false
  }
}

export const IP_LOOKUP_FAILED = '获取失败'

// The lookup's JSON text as it came, or "获取失败".
export async function lookupPublicIp(signal?: AbortSignal): Promise<string> {
  try {
    const res = await fetchWithTimeout(`${endpoint('ip_lookup')}/json`, { headers: { Accept: 'application/json' }, signal })
    if (!res.ok) return IP_LOOKUP_FAILED
    return await res.text()
  } catch (err) {
    if (!signal?.aborted) console.error('获取公网 IP 失败:', err)
    return IP_LOOKUP_FAILED
  }
}

export interface IpView {
  text: string
  // The lookup succeeded: the address may be shown in full.
  toggles: boolean
}

const maskIpv4 = (ip: string) => {
  const parts = ip.split('.')
  return parts.length === 4 ? `${parts[0]}.${parts[1]}.xxx.${parts[3]}` : ip
}

export function ipView(stored: string, full: boolean): IpView {
  let answer: any
  try {
    answer = JSON.parse(stored)
  } catch {
    return { text: stored, toggles: false }
  }
  if (!answer || typeof answer !== 'object' || answer.ret !== 'ok') return { text: stored, toggles: false }
  const ip = typeof answer.data?.ip === 'string' ? answer.data.ip : ''
  const location = Array.isArray(answer.data?.location) ? answer.data.location.map(String).join(' ') : ''
  return { text: `${full ? ip : maskIpv4(ip)} (${location}) `, toggles: true }
}

// A node's host name as the selector shows it; the test itself uses the real name.
export function maskHost(host: string): string {
  if (!host) return ''
  const labels = host.split('.')
  if (labels.length >= 3) {
    const first = labels[0]
    labels[0] =
      first.length <= 4 ? `${first.slice(0, 1)}***${first.slice(-1)}` : `${first.slice(0, 5)}***${first.slice(-5)}`
    return labels.join('.')
  }
  if (host.length <= 8) return `${host[0]}***${host.length >= 3 ? host[host.length - 3] : ''}`
  return `${host.slice(0, 3)}***${host.slice(-3)}`
}

// A pause that ends early, with a rejection, when the signal aborts.
export function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason)
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', stop)
      resolve()
    }, ms)
    const stop = () => {
      clearTimeout(timer)
      reject(signal!.reason)
    }
    signal?.addEventListener('abort', stop, { once: true })
  })
}
