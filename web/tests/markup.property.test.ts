// Random client output (text, markup, escape sequences of every kind) through the SGR
// converter and the log line rules: the markup that comes out is always the page's own
// (colour spans and line breaks), and the text that comes out is the input's text.
import fc from 'fast-check'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ansiToHtml } from '../src/services/ansi'
import {
  BLUE,
  coloured,
  hashCode,
  lineKey,
  normalizeLogContent,
  parseLogText,
  systemTextLine,
  tunnelEntry,
  tunnelLine,
} from '../src/services/logLines'

const E = '\x1b'
// PQ_PROPERTY_RUNS asks for a longer search than the tests' own.
const RUNS = { numRuns: Number(process.env.PQ_PROPERTY_RUNS) || 2000 }

// ---- what may come out --------------------------------------------------------------

const STYLE = new RegExp(
  '^(?:font-weight:bold|font-style:italic|visibility:hidden' +
    '|text-decoration:(?:underline|line-through|overline)(?: (?:line-through|overline))*' +
    '|(?:background-)?color:rgb\\((?:\\d{1,3}),(?:\\d{1,3}),(?:\\d{1,3})\\))$',
)
const ENTITIES = new Map([['&amp;', '&'], ['&lt;', '<'], ['&gt;', '>'], ['&quot;', '"'], ['&#39;', "'"]])
const TOKEN = /<br>|<span(?: class="ansi-blink")?(?: style="([^"]*)")?>|<\/span>|&(?:amp|lt|gt|quot|#39);|[<>&]|[^<>&]+/g

// The converter's markup read back: its text (breaks as "\n"), or why it is not markup the
// converter may make: a tag or character reference of its own, styles from the allowed
// set with colour parts up to 255, spans that close and never nest.
function readConverted(html: string): { text: string } | { wrong: string } {
  let text = ''
  let open = false
  for (const [token, style] of html.matchAll(TOKEN)) {
    if (token === '<br>') text += '\n'
    else if (token.startsWith('<span')) {
      if (open) return { wrong: `nested span in ${html}` }
      if (style !== undefined) {
        for (const part of style.split(';')) {
          if (!STYLE.test(part) || (part.match(/\d+/g) ?? []).some((n) => Number(n) > 255)) {
            return { wrong: `style "${part}" in ${html}` }
          }
        }
      }
      open = true
    } else if (token === '</span>') {
      if (!open) return { wrong: `unopened </span> in ${html}` }
      open = false
    } else if (ENTITIES.has(token)) text += ENTITIES.get(token)
    else if (token.length === 1 && '<>&'.includes(token)) return { wrong: `bare ${token} in ${html}` }
    else text += token
  }
  return open ? { wrong: `unclosed span in ${html}` } : { text }
}

function converted(html: string): string {
  const read = readConverted(html)
  if ('wrong' in read) throw new Error(read.wrong)
  return read.text
}

// ---- what goes in -------------------------------------------------------------------

// Text as tunnel clients and hostile services write it: markup, character references,
// quotes, line ends, wide characters, controls; never an escape or a backspace.
const markup = fc.constantFrom(
  '<script>alert(1)</script>', '<img src=x onerror=alert(1)>', '<span style="color:red">', '</span>',
  '<br>', '<b>', '&amp;', '&lt;', '&#39;', '"', "'", '<', '>', '&', '\r\n', '\n', '\r', '隧道 12 启动成功',
)
const plainText = fc.string({ unit: 'binary', maxLength: 12 }).map((s) => s.replace(/[\x1b\x08]/g, ''))
const text = fc.oneof(plainText, markup)

const csiParams = fc.stringMatching(/^[\x30-\x3f]{0,12}$/)
const sgr = fc
  .array(fc.oneof(fc.integer({ min: 0, max: 300 }).map(String), fc.constantFrom('', '38;5', '48;2;1;2', '38;2')), {
    maxLength: 8,
  })
  .map((ps) => `${E}[${ps.join(';')}m`)
const csi = fc
  .tuple(csiParams, fc.stringMatching(/^[\x20-\x2f]{0,2}$/), fc.integer({ min: 0x40, max: 0x7e }))
  .map(([params, inter, final]) => `${E}[${params}${inter}${String.fromCharCode(final)}`)
// OSC, DCS, SOS, PM and APC strings, ended by BEL or ST; hyperlinks among them.
const controlString = fc
  .tuple(fc.constantFrom(']', 'P', 'X', '^', '_'), plainText, fc.constantFrom('\x07', `${E}\\`))
  .map(([kind, body, end]) => `${E}${kind}${body.replace(/\x07/g, '')}${end}`)
const hyperlink = fc
  .tuple(plainText, fc.constantFrom('\x07', `${E}\\`))
  .map(([url, end]) => `${E}]8;;${url.replace(/\x07/g, '')}${end}`)
const shortEscape = fc
  .tuple(fc.stringMatching(/^[\x20-\x2f]{0,2}$/), fc.integer({ min: 0x30, max: 0x7e }))
  .filter(([inter, final]) => inter !== '' || !'[]PX^_'.includes(String.fromCharCode(final)))
  .map(([inter, final]) => `${E}${inter}${String.fromCharCode(final)}`)
const sequence = fc.oneof(sgr, csi, controlString, hyperlink, shortEscape, fc.constant('\x08'))

type Piece = { text: string } | { seq: string }
const line = fc.array(
  fc.oneof(
    text.map((t): Piece => ({ text: t })),
    sequence.map((s): Piece => ({ seq: s })),
  ),
  { maxLength: 16 },
)

const joined = (pieces: Piece[]) => pieces.map((p) => ('text' in p ? p.text : p.seq)).join('')

// The text the converter must show: the text between sequences, each run's line ends as "\n".
function shownText(pieces: Piece[]): string {
  const runs: string[] = ['']
  for (const p of pieces) {
    if ('text' in p) runs[runs.length - 1] += p.text
    else runs.push('')
  }
  return runs.map((r) => r.replace(/\r?\n/g, '\n')).join('')
}

// Anything at all, escape bytes and cut-off sequences included.
const anyLine = fc.oneof(
  fc.string({ unit: 'binary', maxLength: 60 }),
  fc.array(fc.oneof(text, sequence, fc.constantFrom(E, `${E}[`, `${E}]8;;`, `${E}[38;5`)), { maxLength: 16 }).map((a) =>
    a.join(''),
  ),
)

const tunnelId = fc.oneof(fc.nat().map(String), fc.stringMatching(/^link-[A-Za-z0-9_-]{1,12}$/))

// ---- the properties -------------------------------------------------------------------

describe('the SGR converter', () => {
  it('shows the text between escape sequences, escaped, in its own markup only', () => {
    fc.assert(
      fc.property(line, (pieces) => {
        expect(converted(ansiToHtml(joined(pieces)))).toBe(shownText(pieces))
      }),
      RUNS,
    )
  })

  it('makes only its own markup from any line, and shows no escape or backspace', () => {
    fc.assert(
      fc.property(anyLine, (input) => {
        const shown = converted(ansiToHtml(input))
        expect(shown).not.toMatch(/[\x1b\x08]/)
      }),
      RUNS,
    )
  })
})

describe('log lines', () => {
  beforeEach(() => {
    vi.spyOn(Date.prototype, 'toLocaleTimeString').mockReturnValue('12:00:01')
  })
  afterEach(() => vi.restoreAllMocks())

  const ownPrefix = (id: string) => `[12:00:01] [${coloured(BLUE, `隧道 ${id}`)}] `

  it('a tunnel line is the page\'s prefix and the converted output, filed under its tunnel', () => {
    fc.assert(
      fc.property(tunnelId, line, (id, pieces) => {
        const logged = tunnelLine(id, joined(pieces))
        expect(logged.startsWith(ownPrefix(id))).toBe(true)
        expect(logged).not.toContain('\n')
        expect(converted(logged.slice(ownPrefix(id).length))).toBe(shownText(pieces))
        expect(parseLogText(logged)).toBe(id)
      }),
      RUNS,
    )
  })

  it('a tunnel id from outside is shown as text', () => {
    fc.assert(
      fc.property(fc.oneof(fc.string({ unit: 'binary', maxLength: 20 }), markup), anyLine, (id, output) => {
        const logged = tunnelLine(id, output)
        const rest = logged.slice('[12:00:01] ['.length)
        const head = `<span style="color: ${BLUE}">`
        expect(rest.startsWith(head)).toBe(true)
        const end = rest.indexOf('</span>')
        expect(converted(rest.slice(head.length, end))).toBe(`隧道 ${id}`)
      }),
      RUNS,
    )
  })

  // The stored copy of the log is split at "\n".
  it('a system line from outside text is that text, escaped, on one stored line', () => {
    fc.assert(
      fc.property(fc.oneof(anyLine, markup), (message) => {
        const logged = systemTextLine(message)
        const prefix = '[12:00:01] [系统] '
        expect(logged.startsWith(prefix)).toBe(true)
        expect(logged).not.toContain('\n')
        expect(converted(logged.slice(prefix.length))).toBe(message.replace(/(\r?\n)+$/, '').replace(/\r?\n/g, '\n'))
        expect(parseLogText(logged)).toBeNull()
      }),
      RUNS,
    )
  })

  it('a tunnel line made from its parts has the key and tunnel id of the finished line', () => {
    const anyId = fc.oneof(tunnelId, fc.string({ unit: 'binary', maxLength: 20 }), markup, tunnelId.map((id) => `${id}x`))
    const time = fc.constantFrom('12:00:01', '3:04:05 PM', ' 7:08:09 ', '')
    fc.assert(
      fc.property(anyId, fc.oneof(anyLine, markup, fc.constantFrom('', ' ', '  \t')), time, (id, output, shown) => {
        vi.spyOn(Date.prototype, 'toLocaleTimeString').mockReturnValue(shown)
        const entry = tunnelEntry(id, output)
        expect(entry.line).toBe(tunnelLine(id, output))
        expect(entry.key).toBe(lineKey(entry.line))
        expect(entry.tunnel).toBe(parseLogText(entry.line))
      }),
      RUNS,
    )
  })

  it('tunnel ids read from any line have the id form', () => {
    fc.assert(
      fc.property(fc.oneof(anyLine, tunnelId.map((id) => `隧道 #${id}`)), (input) => {
        const id = parseLogText(input)
        if (id !== null) expect(id).toMatch(/^(?:\d+|link-[A-Za-z0-9_-]+)$/)
      }),
      RUNS,
    )
  })

  it('line keys ignore colour spans and the blanks around the line', () => {
    const noTags = fc.string({ maxLength: 20 }).map((s) => s.replace(/</g, ''))
    fc.assert(
      fc.property(noTags, noTags, noTags, (a, b, c) => {
        const bare = `${a}${b}${c}`
        const spanned = ` ${a}<span style="color: ${BLUE}">${b}</span>${c}\n`
        expect(normalizeLogContent(spanned)).toBe(bare.trim())
        expect(lineKey(spanned)).toBe(lineKey(bare))
      }),
      RUNS,
    )
  })

  it('the line hash is the 31-multiplier hash on UTF-16 code units, as a signed 32-bit number', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'binary', maxLength: 40 }), (s) => {
        let h = 0n
        for (let i = 0; i < s.length; i++) h = BigInt.asIntN(32, 31n * h + BigInt(s.charCodeAt(i)))
        expect(hashCode(s)).toBe(h.toString())
      }),
      RUNS,
    )
  })
})
