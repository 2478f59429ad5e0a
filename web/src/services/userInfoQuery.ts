// The user-information query at start, as the frame and the title bar both run it: only the
// service's own refusal ends the stored sign-in. A query that got no answer (network down,
// service unreachable, time-out: the usual case right after a start at login) keeps it and
// asks again until an answer comes.
import type { Router } from 'vue-router'
import { callApi, withTimeout } from './api'
import { clearLocalLogin, handleInvalidSession } from './storage'
import type { ApiResult, UserInfo } from './types'

export type UserInfoAnswer =
  | { kind: 'ok'; info: UserInfo }
  | { kind: 'refused'; msg: string }
  | { kind: 'unanswered'; error: string }

export const USER_INFO_TIMEOUT_MS = 10_000
export const USER_INFO_RETRY_MS = 5_000
export const USER_INFO_MAX_RETRY_MS = 30_000

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

export async function askUserInfo(timeoutMs = USER_INFO_TIMEOUT_MS): Promise<UserInfoAnswer> {
  try {
    const answer = await withTimeout(callApi<ApiResult<UserInfo>>('getUserInfo', { method: 'POST', body: {} }), timeoutMs)
    console.log('用户信息:', answer && { flag: answer.flag, msg: answer.msg })
    if (!answer || typeof answer !== 'object') return { kind: 'unanswered', error: 'API 返回了空响应' }
    if (answer.flag === true && answer.data && typeof answer.data === 'object') return { kind: 'ok', info: answer.data }
    if (answer.flag === false) return { kind: 'refused', msg: typeof answer.msg === 'string' ? answer.msg : '' }
    return { kind: 'unanswered', error: '无法识别的响应' }
  } catch (err) {
    // No sign-in stored: there is nothing to keep.
    if (err instanceof Error && err.message === '未登录') {
      clearLocalLogin()
      return { kind: 'refused', msg: '未登录' }
    }
    return { kind: 'unanswered', error: err instanceof Error ? err.message : String(err) }
  }
}

export interface UserInfoQueryOptions {
  retryMs?: number
  maxRetryMs?: number
  timeoutMs?: number
}

// One query per router: the frame and the title bar ask at the same start, and share it.
const running = new WeakMap<Router, Promise<UserInfo | null>>()

// The user's information, or null after a refusal, which signs out locally (and leads to the
// settings page). A query that gets no answer keeps the stored sign-in and asks again, each
// pause twice the last up to `maxRetryMs`, until an answer comes.
export function queryUserInfo(router: Router, options: UserInfoQueryOptions = {}): Promise<UserInfo | null> {
  const shared = running.get(router)
  if (shared) return shared
  const query = askUntilAnswered(router, options).finally(() => running.delete(router))
  running.set(router, query)
  return query
}

async function askUntilAnswered(router: Router, options: UserInfoQueryOptions): Promise<UserInfo | null> {
  const { retryMs = USER_INFO_RETRY_MS, maxRetryMs = USER_INFO_MAX_RETRY_MS, timeoutMs = USER_INFO_TIMEOUT_MS } = options
  for (let pause = retryMs; ; pause = Math.min(pause * 2, maxRetryMs)) {
    const answer = await askUserInfo(timeoutMs)
    if (answer.kind === 'ok') return answer.info
    if (answer.kind === 'refused') {
      await handleInvalidSession(router)
      return null
    }
    console.warn(`获取用户信息失败，${pause / 1000} 秒后重试，保留登录状态:`, answer.error)
    await sleep(pause)
  }
}
