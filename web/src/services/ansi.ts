import { AnsiUp } from 'ansi_up'

// Entries 0-15 of the page's palette; 16-255 stay the xterm table the converter builds.
const BASE16 = [
  '#000', '#FB9FB1', '#ACC267', '#DDB26F', '#6FC2EF', '#E1A3EE', '#12CFC0', '#D0D0D0',
  '#555', '#F6363F', '#5F5', '#FF5', '#55F', '#F5F', '#5FF', '#FFF',
]

function rgb(hex: string): [number, number, number] {
  const h = hex.slice(1)
  const full = h.length === 3 ? [...h].map((c) => c + c).join('') : h
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as [number, number, number]
}

function makeConverter(): AnsiUp {
  const au = new AnsiUp()
  au.escape_html = true
  au.use_classes = false
  // Links in client output stay text: no markup but the converter's style spans.
  au.url_allowlist = {}
  const colors = (au as any).ansi_colors as { rgb: number[] }[][]
  BASE16.forEach((hex, i) => {
    // The 256-colour table holds these same records, so both follow.
    colors[i >> 3][i & 7].rgb = rgb(hex)
  })
  return au
}

const converter = makeConverter()

function reset(au: AnsiUp) {
  const s = au as any
  s.bold = s.faint = s.italic = s.underline = false
  s.fg = s.bg = null
  s._buffer = ''
}

// One output line to markup: every line starts unstyled and closes all its spans; the text
// itself is always escaped.
export function ansiToHtml(line: string): string {
  reset(converter)
  const html = converter.ansi_to_html(line.replace(/\x08/g, ''))
  reset(converter)
  return html.replace(/\r?\n/g, '<br>')
}
