// `pelimor://` links: reading them, and remembering the ones already handled.
import { localKey, sessionKey } from './storageKeys'

export interface DeepLink {
  text: string
  action: string
  params: URLSearchParams
}

// "pelimor://", an action up to the first "/" or "?", then a query. Anything else is no link.
export function parseDeepLink(text: unknown): DeepLink | null {
  if (typeof text !== 'string') return null
  const head = /^pelimor:\/\/([^/?#]*)/i.exec(text)
  if (!head || !head[1]) return null
  const q = text.indexOf('?')
  const query = q < 0 ? '' : text.slice(q + 1).split('#')[0]
  return { text, action: head[1], params: new URLSearchParams(query) }
}

export interface QuickStartRequest {
  user: string
  proxy: string
  remote: string
  name: string
}

const TUNNEL_ID = /^[1-9][0-9]{0,14}$/

// The four parameters of a start link, each present and not empty, with a tunnel number
// for `proxy`; null when the link is malformed.
export function readQuickStart(params: URLSearchParams): QuickStartRequest | null {
  const [user, proxy, remote, name] = ['user', 'proxy', 'remote', 'name'].map((k) => params.get(k) ?? '')
  if (!user || !proxy || !remote || !name) return null
  if (!TUNNEL_ID.test(proxy)) return null
  return { user, proxy, remote, name }
}

// Login links already handled, oldest first, kept across runs so that a link that arrives
// twice (an opened link and a second start's argument) or again later is used once.
export const PROCESSED_MAX = 10

// A stored JSON list of links: what is not a list of texts reads as empty.
function readLinks(storage: Storage, key: string): string[] {
  try {
    const list = JSON.parse(storage.getItem(key) ?? '[]')
    return Array.isArray(list) ? list.filter((u): u is string => typeof u === 'string') : []
  } catch {
    return []
  }
}

function writeLinks(storage: Storage, key: string, list: string[]) {
  try {
    storage.setItem(key, JSON.stringify(list))
  } catch (err) {
    console.error('保存已处理链接失败:', err)
  }
}

export const readProcessedUrls = () => readLinks(localStorage, localKey.processedUrls)

export function rememberProcessedUrl(url: string) {
  writeLinks(localStorage, localKey.processedUrls, [...readProcessedUrls(), url].slice(-PROCESSED_MAX))
}

export const isProcessedUrl = (url: string) => readProcessedUrls().includes(url)

// Start links handled in this run of the program. Session storage outlives a reload of the
// page, which asks the shell for the run's link again: that one must not start twice. Links
// that arrive later (second starts) are handled each time.
const STARTED_MAX = 50

export const isHandledStartLink = (url: string) =>
  readLinks(sessionStorage, sessionKey.handledStartLinks).includes(url)

export function rememberStartLink(url: string) {
  const list = readLinks(sessionStorage, sessionKey.handledStartLinks).filter((u) => u !== url)
  writeLinks(sessionStorage, sessionKey.handledStartLinks, [...list, url].slice(-STARTED_MAX))
}

// A browser sign-in started from this launcher: its code may come back as a `pelimor://login`
// link, which is then taken without asking. Like the sign-in attempt itself it lasts until
// the page is loaded again.
let browserSignIn = false

export function markBrowserSignInStarted() {
  browserSignIn = true
}

export const browserSignInStarted = () => browserSignIn

export function clearBrowserSignIn() {
  browserSignIn = false
}
