// The service's hosts, read once at start from /deployment.json on the page's own origin,
// which the shell answers from the same record the native side uses.

export type EndpointKey =
  | 'service_domain'
  | 'dev_api'
  | 'public_api'
  | 'access'
  | 'console'
  | 'operator_api'
  | 'operator_site'
  | 'operator_resources'
  | 'operator_large_files'
  | 'maker_static'
  | 'idp_account'
  | 'idp_captcha'
  | 'idp_static'
  | 'internet_probe'
  | 'ip_lookup'

export type Deployment = Partial<Record<EndpointKey, string>>

let record: Deployment = {}

export async function loadDeployment(fetcher: typeof fetch = fetch): Promise<Deployment> {
  try {
    const res = await fetcher('/deployment.json', { cache: 'no-store' })
    if (!res.ok) throw new Error(`HTTP ${res.status}`)
    const body = await res.json()
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new Error('不是 JSON 对象')
    const next: Deployment = {}
    for (const [k, v] of Object.entries(body)) if (typeof v === 'string') next[k as EndpointKey] = v
    record = next
  } catch (err) {
    console.error('读取服务地址失败:', err)
  }
  return record
}

export function setDeployment(d: Deployment) {
  record = { ...d }
}

// The address of one host without a trailing "/", or "" while it is unknown.
export function endpoint(key: EndpointKey): string {
  return (record[key] ?? '').replace(/\/+$/, '')
}
