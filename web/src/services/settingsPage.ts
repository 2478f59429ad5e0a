// Pure rules of the settings and sign-in pages.
import { endpoint, type EndpointKey } from './deployment'
import type { AutoStartDiagnostic } from './types'

// The Kelo authorization page must be on the web console (or one of its subdomains) and
// carry the "keloaccess" query key.
export type KeloAddressVerdict = 'ok' | 'unparsable' | 'refused'

export function checkKeloAddress(address: string, consoleAddress = endpoint('console')): KeloAddressVerdict {
  let url: URL
  try {
    url = new URL(address)
  } catch {
    return 'unparsable'
  }
  let consoleHost: string
  try {
    consoleHost = new URL(consoleAddress).hostname.toLowerCase()
  } catch {
    return 'refused'
  }
  const host = url.hostname.toLowerCase()
  const onConsole = consoleHost !== '' && (host === consoleHost || host.endsWith(`.${consoleHost}`))
  if (!onConsole || !url.searchParams.has('keloaccess')) return 'refused'
  // Only the browser's own schemes; the console is an HTTPS site in the built-in record.
  if (url.protocol !== new URL(consoleAddress).protocol) return 'refused'
  return 'ok'
}

// Hosts where the identity provider's sign-in page may be: the sign-in window is opened on
// an address only when its origin is one of them.
const SIGN_IN_HOSTS: EndpointKey[] = ['idp_account', 'console', 'public_api', 'dev_api', 'access']

export function isAllowedSignInAddress(address: string, read: (k: EndpointKey) => string = endpoint): boolean {
  let origin: string
  try {
    origin = new URL(address).origin
  } catch {
    return false
  }
  return SIGN_IN_HOSTS.some((k) => {
    try {
      return read(k) !== '' && new URL(read(k)).origin === origin
    } catch {
      return false
    }
  })
}

export const AVATAR_PLACEHOLDER_EMAIL = 'placeholder@example.com'

export const avatarUrl = (email: string | undefined, base = endpoint('operator_api')) =>
  `${base}/avatar/?email=${encodeURIComponent(email ?? '')}&s=256`

// The client file name the data directory should hold on this platform, from the web view's
// platform text, for when the native side names none.
export function expectedClientFileName(
  platform: string = navigator.platform,
  userAgent: string = navigator.userAgent,
  touchPoints: number = navigator.maxTouchPoints ?? 0,
): string {
  const p = platform.toLowerCase()
  const arm = /arm|aarch/i.test(platform)
  if (p.includes('win')) return 'frpc_windows_amd64.exe'
  if (p.includes('mac')) return arm || (userAgent.includes('Mac') && touchPoints > 1) ? 'frpc_darwin_arm64' : 'frpc_darwin_amd64'
  return arm ? 'frpc_linux_arm64' : 'frpc_linux_amd64'
}

// "37.5%" → 38; anything that is not a number → null.
export function updatePercent(payload: unknown): number | null {
  if (typeof payload !== 'string' && typeof payload !== 'number') return null
  const text = String(payload).replace('%', '').trim()
  if (text === '') return null
  const n = Number(text)
  return Number.isFinite(n) ? Math.round(n) : null
}

// The run-log lines of the start-at-login diagnostic after its tagged heading.
export function autoStartDiagnosticLines(d: AutoStartDiagnostic): string[] {
  const state = (v: boolean | null) => (v === null ? '未知' : v ? '启用' : '禁用')
  return [
    `平台: ${d.platform}`,
    `时间戳: ${d.timestamp}`,
    `一致性: ${d.consistent ? '是' : '否'}`,
    `最终状态: ${state(d.final_state)}`,
    ...d.checks.map((c) => `检查 ${c.attempt}: ${c.success ? (c.enabled ? '启用' : '禁用') : `失败 - ${c.error ?? ''}`}`),
    '',
  ]
}

// Background pictures: image files up to this size.
export const MAX_BACKGROUND_BYTES = 20 * 1024 * 1024
const IMAGE_EXTENSIONS = /\.(png|jpe?g|gif|webp|bmp|avif|svg)$/i

export type PictureVerdict = 'ok' | 'not-image' | 'too-large'

export function checkPicture(file: { name: string; type: string; size: number }): PictureVerdict {
  const image = file.type ? file.type.startsWith('image/') : IMAGE_EXTENSIONS.test(file.name)
  if (!image) return 'not-image'
  if (file.size > MAX_BACKGROUND_BYTES) return 'too-large'
  return 'ok'
}

// The copy's name: a fresh id, "_", and the chosen file's own name without separators.
export const backgroundFileName = (id: string, original: string) =>
  `${id}_${original.replace(/[/\\\0]/g, '_')}`
