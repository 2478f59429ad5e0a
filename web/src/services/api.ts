import { proxyApi } from '../native/commands'
import { ExpiringStorage, clearLocalLogin, isLoggedIn } from './storage'
import type {
  ApiResult,
  NodeInfo,
  NodeStatus,
  ProxyForm,
  SignInfo,
  UserInfo,
  UserProxy,
} from './types'
import { localKey } from './storageKeys'

export interface CallOptions {
  method?: string
  headers?: Record<string, string>
  body?: unknown
}

const INVALID_SESSION = /未登录|登录失效|token 失效|凭证失效|unauthorized/i

function applyInvalidSessionRule(text: unknown) {
  if (typeof text === 'string' && INVALID_SESSION.test(text)) clearLocalLogin()
}

function headerValue(headers: unknown, name: string): string | undefined {
  if (!headers || typeof headers !== 'object') return undefined
  for (const [k, v] of Object.entries(headers as Record<string, unknown>)) {
    if (k.toLowerCase() === name && typeof v === 'string') return v
  }
  return undefined
}

// Resolves with the service's answer (as a rule an ApiResult); rejects with Error("未登录")
// when no session is stored, and with the native failure unchanged otherwise.
export async function callApi<T = any>(action: string, options: CallOptions = {}): Promise<T> {
  if (!isLoggedIn()) throw new Error('未登录')
  const headers: Record<string, string> = {}
  for (const [k, v] of Object.entries(options.headers ?? {})) {
    if (k.toLowerCase() !== 'authorization') headers[k] = v
  }
  headers.Authorization = ExpiringStorage.get(localKey.authorization) ?? ''
  try {
    const answer = await proxyApi<any>({ url: action, method: options.method ?? 'GET', headers, body: options.body })
    const fresh = headerValue(answer?.headers, 'authorization')
    if (fresh && fresh !== ExpiringStorage.get(localKey.authorization)) {
      ExpiringStorage.set(localKey.authorization, fresh)
    }
    const data = answer?.data
    if (data && typeof data === 'object' && 'flag' in data && data.flag === false) {
      applyInvalidSessionRule(data.msg)
    }
    return data as T
  } catch (err) {
    if (err instanceof Error) applyInvalidSessionRule(err.message)
    throw err
  }
}

function failureMessage(err: unknown): string {
  return err instanceof Error && err.message ? err.message : '未知错误'
}

// A service that takes the connection and never answers would keep a page's loading state
// for good. Queries give up after this long, and the native side ends their requests after
// the same time (kQueryTimeoutMs and is_query_action in src/access/api_proxy); actions that
// change something wait, since their effect may still land.
export const QUERY_TIMEOUT_MS = 15_000
export const TIMED_OUT = '请求超时'

export function withTimeout<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(TIMED_OUT)), ms)
    work.then(
      (v) => (clearTimeout(timer), resolve(v)),
      (e) => (clearTimeout(timer), reject(e)),
    )
  })
}

async function action<T>(
  name: string,
  method: string,
  body: unknown,
  failData: T | null = null,
  timeoutMs = 0,
): Promise<ApiResult<T>> {
  try {
    const call = callApi<ApiResult<T>>(name, { method, body })
    const answer = await (timeoutMs > 0 ? withTimeout(call, timeoutMs) : call)
    if (!answer) throw new Error('API 返回了空响应')
    return answer
  } catch (err) {
    const msg = failureMessage(err)
    if (name === 'getUserInfo' && msg === '未登录') clearLocalLogin()
    return { data: failData, flag: false, msg }
  }
}

export const getUserInfo = () => action<UserInfo>('getUserInfo', 'POST', {}, null, QUERY_TIMEOUT_MS)
export const logout = () => action<unknown>('logout', 'POST', {})
export const getSignInfo = () => action<SignInfo>('getSignInfo', 'POST', {}, null, QUERY_TIMEOUT_MS)
export const getUserProxies = () =>
  action<{ list: UserProxy[]; total: number }>('getUserProxies', 'POST', {}, { list: [], total: 0 }, QUERY_TIMEOUT_MS)
export const removeProxy = (proxy_id: number) =>
  action<unknown>('removeProxy', 'POST', { proxy_id })
export const editProxy = (form: ProxyForm) => action<unknown>('editProxy', 'POST', form)
export const changeProxy = (proxy_id: number, proxy_do: boolean) =>
  action<unknown>('changeProxy', 'POST', { proxy_id, proxy_do })
export const getNodeList = () => action<{ list: NodeInfo[] }>('getNodeList', 'POST', {}, null, QUERY_TIMEOUT_MS)
export function newProxy(form: ProxyForm) {
  delete form.proxy_id
  return action<unknown>('newProxy', 'POST', form)
}
export const getNodeStatus = () => action<NodeStatus[]>('getNodeStatus', 'GET', {}, null, QUERY_TIMEOUT_MS)
