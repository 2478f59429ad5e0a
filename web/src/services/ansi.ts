import { escapeHtml } from './escape'
import { parseColour, type Rgb } from './contrast'

// Entries 0-15 of the page's palette; 16-255 are the xterm 256-colour table.
const BASE16 = [
  '#000', '#FB9FB1', '#ACC267', '#DDB26F', '#6FC2EF', '#E1A3EE', '#12CFC0', '#D0D0D0',
  '#555', '#F6363F', '#5F5', '#FF5', '#55F', '#F5F', '#5FF', '#FFF',
]

const PALETTE: Rgb[] = (() => {
  const table = BASE16.map((hex) => parseColour(hex) as Rgb)
  const levels = [0, 95, 135, 175, 215, 255]
  for (let r = 0; r < 6; r++)
    for (let g = 0; g < 6; g++) for (let b = 0; b < 6; b++) table.push([levels[r], levels[g], levels[b]])
  for (let i = 0; i < 24; i++) table.push([8 + 10 * i, 8 + 10 * i, 8 + 10 * i])
  return table
})()

const DEFAULT_FG: Rgb = [255, 255, 255]
const DEFAULT_BG: Rgb = [0, 0, 0]

interface Style {
  bold: boolean
  italic: boolean
  underline: boolean
  blink: boolean
  hidden: boolean
  strike: boolean
  overline: boolean
  fg: Rgb | null
  bg: Rgb | null
}

const plain = (): Style => ({
  bold: false,
  italic: false,
  underline: false,
  blink: false,
  hidden: false,
  strike: false,
  overline: false,
  fg: null,
  bg: null,
})

// The style every line starts in, never changed: text in it needs no span.
const UNSTYLED: Readonly<Style> = plain()

// An extended colour after 38 or 48: "5;n" or "2;r;g;b". Answers the colour (null when the
// parameters do not form one) and how many parameters it took.
function extendedColour(params: number[], at: number): [Rgb | null, number] {
  const mode = params[at]
  if (mode === 5) {
    const n = params[at + 1]
    return [n >= 0 && n <= 255 ? PALETTE[n] : null, 2]
  }
  if (mode === 2) {
    const rgb = params.slice(at + 1, at + 4)
    const ok = rgb.length === 3 && rgb.every((v) => v >= 0 && v <= 255)
    return [ok ? (rgb as Rgb) : null, 4]
  }
  return [null, 1]
}

function applySgr(s: Style, text: string) {
  // An empty parameter counts as 0; one that is not a plain number matches no code.
  const params = text.split(';').map((p) => (p === '' ? 0 : /^\d+$/.test(p) ? Number(p) : -1))
  for (let i = 0; i < params.length; i++) {
    const n = params[i]
    if (n === 0) Object.assign(s, plain())
    else if (n === 1) s.bold = true
    else if (n === 3) s.italic = true
    else if (n === 4) s.underline = true
    else if (n === 5 || n === 6) s.blink = true
    else if (n === 8) s.hidden = true
    else if (n === 9) s.strike = true
    else if (n === 22) s.bold = s.underline = s.strike = s.overline = false
    else if (n === 23) s.italic = false
    else if (n === 24) s.underline = false
    else if (n === 53) s.overline = true
    else if (n >= 30 && n <= 37) s.fg = PALETTE[n - 30]
    else if (n >= 40 && n <= 47) s.bg = PALETTE[n - 40]
    else if (n >= 90 && n <= 97) s.fg = PALETTE[n - 90 + 8]
    else if (n >= 100 && n <= 107) s.bg = PALETTE[n - 100 + 8]
    else if (n === 39) s.fg = DEFAULT_FG
    else if (n === 49) s.bg = DEFAULT_BG
    else if (n === 38 || n === 48) {
      const [colour, used] = extendedColour(params, i + 1)
      if (colour) s[n === 38 ? 'fg' : 'bg'] = colour
      i += used
    }
  }
}

function render(s: Readonly<Style>, text: string): string {
  const escaped = escapeHtml(text)
  const html = escaped.includes('\n') ? escaped.replace(/\r?\n/g, '<br>') : escaped
  if (!html || s === UNSTYLED) return html
  const styles: string[] = []
  if (s.bold) styles.push('font-weight:bold')
  if (s.italic) styles.push('font-style:italic')
  const lines = [s.underline && 'underline', s.strike && 'line-through', s.overline && 'overline'].filter(Boolean)
  if (lines.length) styles.push(`text-decoration:${lines.join(' ')}`)
  if (s.hidden) styles.push('visibility:hidden')
  if (s.fg) styles.push(`color:rgb(${s.fg.join(',')})`)
  if (s.bg) styles.push(`background-color:rgb(${s.bg.join(',')})`)
  // Blinking needs keyframes, which the page's style sheet holds under this class.
  const cls = s.blink ? ' class="ansi-blink"' : ''
  if (!styles.length && !cls) return html
  return `<span${cls}${styles.length ? ` style="${styles.join(';')}"` : ''}>${html}</span>`
}

// Escape sequences as ECMA-48 frames them: a control sequence (CSI: parameters,
// intermediates, final byte; one cut off by another character or the line's end is dropped
// up to there), a control string (OSC, DCS, SOS, PM, APC) up to BEL or ST or the line's end,
// or an escape with its intermediates and final byte. A lone ESC and backspaces go as well.
const SEQUENCE =
  /\x1b(?:\[([\x30-\x3f]*)([\x20-\x2f]*)([\x40-\x7e])?|[\]PX^_][^]*?(?:\x07|\x1b\\|$)|[\x20-\x2f]*[\x30-\x7e])?|\x08/g

const CONTROL = /[\x1b\x08]/

// Other control characters a client line may carry (a carriage return, a bell).
const OTHER_CONTROL = /[\x00-\x08\x0b-\x1f\x7f]/g

// A client line as plain text for a message or a notification: every escape sequence and
// control character dropped, the text around them kept.
export function stripEscapes(line: string): string {
  return line.replace(SEQUENCE, '').replace(OTHER_CONTROL, '')
}

// One output line to markup: every line starts unstyled and closes all its spans; the text
// itself is always escaped. Only SGR sequences take effect; every other sequence is dropped
// and the text around it kept (so a hyperlink shows its text, without the link).
export function ansiToHtml(line: string): string {
  // Most client lines hold no escape at all: they are the unstyled text.
  if (!CONTROL.test(line)) return render(UNSTYLED, line)
  const style = plain()
  let html = ''
  let from = 0
  for (const m of line.matchAll(SEQUENCE)) {
    html += render(style, line.slice(from, m.index))
    from = m.index + m[0].length
    const [, params, intermediates, final] = m
    if (final === 'm' && !intermediates && !/^[<=>?]/.test(params)) applySgr(style, params)
  }
  return html + render(style, line.slice(from))
}
