// The log's line rules, apart from the store that keeps the lines: forms, keys and tunnel ids.
import { ansiToHtml } from './ansi'
import { escapeHtml } from './escape'

export const GREEN = '#18A058'
export const BLUE = '#2080f0'
export const RED = '#d03050'

export const MAX_LOGS_PER_TUNNEL = 500
export const MAX_LOG_COUNT = 10000

const SUCCESS = /start.*success|启动.*成功|隧道.*启动成功|success for proxy/i
const REPLACEABLE = /client\/service\.go|启动于配置|连接到节点|start/
const TUNNEL_ID = '(\\d+|link-[A-Za-z0-9_-]+)'
const LEADING_TIME = /^\[\d{1,2}:\d{1,2}:\d{1,2}\]\s*/
const LEADING_TUNNEL = new RegExp(`^\\[(?:<span[^>]*>)?隧道\\s+${TUNNEL_ID}(?:</span>)?\\]`)
const ANY_TUNNEL = new RegExp(`隧道\\s+#?${TUNNEL_ID}`)

// Wraps text that is already escaped.
export const coloured = (colour: string, html: string) =>
  `<span style="color: ${colour}">${html}</span>`

// Formatting a time builds a locale formatter each call; a flood of lines asks for the same
// second thousands of times. A new second, or another formatting function, asks again.
let shown = { second: NaN, format: Date.prototype.toLocaleTimeString, text: '' }
function timeOfDay(): string {
  const now = new Date()
  const second = Math.floor(now.getTime() / 1000)
  const format = Date.prototype.toLocaleTimeString
  if (second !== shown.second || format !== shown.format) {
    shown = { second, format, text: now.toLocaleTimeString() }
  }
  return shown.text
}

export function hashCode(text: string): string {
  let h = 0
  for (let i = 0; i < text.length; i++) h = (Math.imul(31, h) + text.charCodeAt(i)) | 0
  return String(h)
}

const stripSpans = (html: string) => html.replace(/<span[^>]*>/g, '').replace(/<\/span>/g, '')

export function normalizeLogContent(line: string): string {
  return stripSpans(line).trim()
}

export const lineKey = (line: string) => hashCode(normalizeLogContent(line))

export function parseLogText(line: string): string | null {
  const rest = line.replace(LEADING_TIME, '')
  if (rest.startsWith('[系统]')) return null
  const lead = LEADING_TUNNEL.exec(rest)
  if (lead) return lead[1]
  const any = ANY_TUNNEL.exec(rest)
  return any ? any[1] : null
}

export const isSuccessOutput = (output: string) => SUCCESS.test(output)

// A repeat of such a line replaces the kept one instead of being dropped.
export const replacesRepeat = (line: string) => line.includes('隧道') && REPLACEABLE.test(line)

// `html` must already be markup of the page's own making.
export const systemLine = (html: string) => `[${timeOfDay()}] [系统] ${html}`

// A stored line may not hold a line end: the stored copy is split at them. Line ends that
// close a message (a program's output ends with one) would show as an empty row.
export const systemTextLine = (text: string) =>
  systemLine(escapeHtml(text.replace(/(\r?\n)+$/, '')).replace(/\r?\n/g, '<br>'))

export const tunnelLine = (id: string, output: string) => tunnelEntry(id, output).line

export interface LogEntry {
  line: string
  key: string
  tunnel: string | null
}

const WHOLE_TUNNEL_ID = new RegExp(`^${TUNNEL_ID}$`)
const withoutSpans = (html: string) => (html.includes('<') ? stripSpans(html) : html)

// A tunnel line with the key and tunnel id that lineKey and parseLogText give it, made from
// its parts: the page's span is the only markup outside the converted text, and the id and
// the text inside are escaped, so no tag can reach across the parts. The time of day comes
// before the first "隧道", so an id of the tunnel id form is the one found.
export function tunnelEntry(id: string, output: string): LogEntry {
  const time = timeOfDay()
  const safeId = escapeHtml(id)
  const html = ansiToHtml(output)
  const line = `[${time}] [${coloured(BLUE, `隧道 ${safeId}`)}] ${html}`
  const key = hashCode(`[${time}] [隧道 ${safeId}] ${withoutSpans(html)}`.trim())
  return { line, key, tunnel: WHOLE_TUNNEL_ID.test(id) ? id : parseLogText(line) }
}
