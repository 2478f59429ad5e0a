// The user-information query at start, as the frame and the title bar both run it: only the
// service's own refusal ends the stored sign-in. A query that got no answer (network down,
// service unreachable, time-out: the usual case right after a start at login) keeps it and
// asks again for a while.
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
export const USER_INFO_PATIENCE_MS = 60_000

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
  patienceMs?: number
  timeoutMs?: number
}

// The user's information, or null. A refusal signs out locally (and leads to the settings
// page); when no answer came within the patience, the stored sign-in stays as it was.
export async function queryUserInfo(router: Router, options: UserInfoQueryOptions = {}): Promise<UserInfo | null> {
  const { retryMs = USER_INFO_RETRY_MS, patienceMs = USER_INFO_PATIENCE_MS, timeoutMs = USER_INFO_TIMEOUT_MS } = options
  const started = Date.now()
  for (;;) {
    const answer = await askUserInfo(timeoutMs)
    if (answer.kind === 'ok') return answer.info
    if (answer.kind === 'refused') {
      await handleInvalidSession(router)
      return null
    }
    if (Date.now() - started + retryMs > patienceMs) {
      console.error('获取用户信息失败，服务无应答，保留登录状态:', answer.error)
      return null
    }
    console.warn(`获取用户信息失败，${retryMs / 1000} 秒后重试:`, answer.error)
    await sleep(retryMs)
  }
}
