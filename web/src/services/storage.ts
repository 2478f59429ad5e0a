import type { Router } from 'vue-router'
import { writeLocal } from './localValues'
import { localKey, sessionKey } from './storageKeys'

// Values in local storage, optionally wrapped as {value, expires} with a time in ms.
export const ExpiringStorage = {
  get(key: string): string | undefined {
    let raw: string | null
    try {
      raw = localStorage.getItem(key)
    } catch (err) {
      console.error('读取本地存储失败:', key, err)
      return undefined
    }
    if (raw === null || raw === '') return undefined
    let parsed: unknown
    try {
      parsed = JSON.parse(raw)
    } catch {
      return raw
    }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return raw
    if (!('value' in parsed) || !('expires' in parsed)) return raw
    const { value, expires } = parsed as { value: unknown; expires: unknown }
    const when = typeof expires === 'number' ? expires : expires ? Number(expires) : 0
    if (when && when < Date.now()) {
      this.remove(key)
      return undefined
    }
    if (value === null || value === undefined) return undefined
    return value as string
  },

  set(key: string, value: string, options?: { expires?: Date | number }) {
    let text = value
    if (options && options.expires !== undefined) {
      const e = options.expires
      const at = e instanceof Date ? e.getTime() : Date.now() + e * 86_400_000
      text = JSON.stringify({ value, expires: at })
    }
    writeLocal(key, text)
  },

  remove(key: string) {
    try {
      localStorage.removeItem(key)
    } catch (err) {
      console.error('删除本地存储失败:', key, err)
    }
  },
}

export function isLoggedIn(): boolean {
  return !!ExpiringStorage.get(localKey.authorization)
}

export function clearLocalLogin() {
  ExpiringStorage.remove(localKey.authorization)
  ExpiringStorage.remove(localKey.userToken)
}

export async function handleInvalidSession(router: Router) {
  // At start the router may not have resolved the start address yet: until it has, the
  // current route is the bare "/".
  await router.isReady().catch(() => {})
  const current = router.currentRoute.value
  try {
    sessionStorage.setItem(sessionKey.redirectPath, current.fullPath)
  } catch (err) {
    console.error('保存跳转路径失败:', err)
  }
  clearLocalLogin()
  if (current.path !== '/settings') router.push('/settings').catch(() => {})
}
