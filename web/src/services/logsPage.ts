import { parseColour, readableOn, type Rgb } from './contrast'

// Log lines are markup of the log service's own making (outside text is escaped there).
// A template parses inertly: nothing in it loads or runs. Line breaks of a multi-line message
// come back as line ends.
export function htmlToText(html: string): string {
  const t = document.createElement('template')
  t.innerHTML = html
  t.content.querySelectorAll('br').forEach((br) => br.replaceWith('\n'))
  return t.content.textContent ?? ''
}

export const rowCount = (innerHeight: number) => Math.max(23, Math.floor((innerHeight - 300) / 16))

export function indexLabel(key: string): string {
  return key.startsWith('link-') ? `快速隧道 ${key}` : `隧道 ${key}`
}

// "all" first, then numeric tunnel ids ascending, then the other keys as they appeared.
export function selectorOptions(keys: Iterable<string>) {
  const rest = [...keys].filter((k) => k !== 'all')
  const numeric = rest.filter((k) => /^\d+$/.test(k)).sort((a, b) => Number(a) - Number(b))
  const others = rest.filter((k) => !/^\d+$/.test(k))
  return [
    { label: '全部日志', value: 'all' },
    ...[...numeric, ...others].map((k) => ({ label: indexLabel(k), value: k })),
  ]
}

export function scopeLine(key: string): string {
  if (key === 'all') return '日志范围: 全部隧道'
  return key.startsWith('link-') ? `日志范围: 快速隧道 #${key}` : `日志范围: 隧道 #${key}`
}

export function logFileName(key: string, now: Date): string {
  const stamp = now.toISOString().slice(0, 19).replace(/[:.]/g, '-')
  return key === 'all' ? `pelimor-qel-logs-${stamp}.txt` : `pelimor-qel-logs-tunnel-#${key}-${stamp}.txt`
}

export interface FileHeader {
  version: string
  build: string
  system: string
  userAgent: string
  key: string
  count: number
  now: Date
}

export function logFileText(h: FileHeader, body: string): string {
  return (
    [
      'Pelimor Qel 日志文件',
      `QEL版本: Beta v${h.version} 构建号：${h.build}`,
      `生成时间: ${h.now.toISOString()}`,
      `平台: ${h.system}`,
      `用户代理: ${h.userAgent}`,
      scopeLine(h.key),
      `日志条目数: ${h.count}`,
      '='.repeat(80),
      '',
    ]
      .map((l) => l + '\n')
      .join('') + body
  )
}

// The log view is a dark terminal in either theme: the client colours were chosen for one.
export const LOG_VIEW = { background: '#18181c', text: '#e8e8e8' } as const

const VIEW_BG = parseColour(LOG_VIEW.background) as Rgb
const VIEW_FG = parseColour(LOG_VIEW.text) as Rgb
const STYLE = /\bstyle="([^"]*)"/

// A span's colours as shown on the view: a colour too close to its background (black or
// dark blue output on the terminal, white on a pale background) is moved until it reads.
function readableTag(tag: string): string {
  const style = STYLE.exec(tag)
  if (!style) return tag
  const decls = style[1].split(';').filter((d) => d.trim() !== '')
  const value = (name: string) => {
    const d = decls.find((x) => x.split(':')[0].trim() === name)
    return d ? parseColour(d.slice(d.indexOf(':') + 1)) : null
  }
  const bg = value('background-color') ?? VIEW_BG
  const fg = value('color') ?? VIEW_FG
  const shown = readableOn(fg, bg)
  if (shown === fg) return tag
  const kept = decls.filter((d) => d.split(':')[0].trim() !== 'color')
  const css = [...kept, `color:rgb(${shown.join(',')})`].join(';')
  return tag.replace(STYLE, `style="${css}"`)
}

const readableTags = new Map<string, string>()

// Log markup is the log service's own: its only tags are spans and line breaks, and outside
// text in it is escaped, so every "<span" is a tag.
export function readableMarkup(html: string): string {
  return html.replace(/<span\b[^>]*>/g, (tag) => {
    let shown = readableTags.get(tag)
    if (shown === undefined) {
      // Colours given as numbers can be many; the few the client really uses stay cached.
      if (readableTags.size > 1000) readableTags.clear()
      shown = readableTag(tag)
      readableTags.set(tag, shown)
    }
    return shown
  })
}
