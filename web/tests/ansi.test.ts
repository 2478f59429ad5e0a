import { describe, expect, it } from 'vitest'
import { ansiToHtml } from '../src/services/ansi'

const E = '\x1b'
const span = (style: string, text: string) => `<span style="${style}">${text}</span>`

describe('SGR codes', () => {
  const cases: [string, string, string][] = [
    ['bold and palette red', `${E}[1;31m错误${E}[0m ok`, `${span('font-weight:bold;color:rgb(251,159,177)', '错误')} ok`],
    ['italic and underline', `${E}[3;4mx`, span('font-style:italic;text-decoration:underline', 'x')],
    ['blink (5)', `${E}[5mx${E}[0my`, '<span class="ansi-blink">x</span>y'],
    ['rapid blink (6)', `${E}[6;31mx`, '<span class="ansi-blink" style="color:rgb(251,159,177)">x</span>'],
    ['hidden (8)', `pw ${E}[8msecret${E}[0m!`, `pw ${span('visibility:hidden', 'secret')}!`],
    ['strike-through (9)', `${E}[9mx`, span('text-decoration:line-through', 'x')],
    ['overline (53)', `${E}[53mx`, span('text-decoration:overline', 'x')],
    ['three decorations at once', `${E}[4;9;53mx`, span('text-decoration:underline line-through overline', 'x')],
    ['22 ends weight and decorations', `${E}[1;4;9;53;3m${E}[22mx`, span('font-style:italic', 'x')],
    ['23 and 24 end italic and underline', `${E}[3;4ma${E}[23mb${E}[24mc`,
      `${span('font-style:italic;text-decoration:underline', 'a')}${span('text-decoration:underline', 'b')}c`],
    ['39 gives the default foreground', `${E}[31;39mx`, span('color:rgb(255,255,255)', 'x')],
    ['49 gives the default background', `${E}[41;49mx`, span('background-color:rgb(0,0,0)', 'x')],
    ['an empty SGR ends all styling', `${E}[1;5;8;31;42ma${E}[mb`,
      `<span class="ansi-blink" style="font-weight:bold;visibility:hidden;color:rgb(251,159,177);background-color:rgb(172,194,103)">a</span>b`],
    ['palette entries 7 and 8 to 15', `${E}[37ma${E}[90mb${E}[104mc`,
      `${span('color:rgb(208,208,208)', 'a')}${span('color:rgb(85,85,85)', 'b')}${span('color:rgb(85,85,85);background-color:rgb(85,85,255)', 'c')}`],
    ['256 colours: base, cube and grey', `${E}[38;5;2ma${E}[38;5;196mb${E}[48;5;244mc`,
      `${span('color:rgb(172,194,103)', 'a')}${span('color:rgb(255,0,0)', 'b')}${span('color:rgb(255,0,0);background-color:rgb(128,128,128)', 'c')}`],
    ['true colour, then a code after it', `${E}[38;2;1;2;3;1mx`, span('font-weight:bold;color:rgb(1,2,3)', 'x')],
    ['colours out of range are ignored', `${E}[38;5;256;48;2;1;2;300mx`, 'x'],
    ['codes outside the set give no style', `${E}[2;7;21;25mx`, 'x'],
  ]
  it.each(cases)('%s', (_name, line, html) => expect(ansiToHtml(line)).toBe(html))
})

describe('other escape sequences are dropped, their text kept', () => {
  const cases: [string, string, string][] = [
    ['window title ended by BEL', `${E}]0;title\x07text`, 'text'],
    ['window title ended by ST', `${E}]2;title${E}\\text`, 'text'],
    ['hyperlink ended by BEL', `see ${E}]8;;https://example.com/\x07the site${E}]8;;\x07.`, 'see the site.'],
    ['hyperlink with parameters, ended by ST, in colour',
      `${E}[32m${E}]8;id=1;https://e.x/${E}\\<b>link</b>${E}]8;;${E}\\`, span('color:rgb(172,194,103)', '&lt;b&gt;link&lt;/b&gt;')],
    ['erase, cursor, private modes and character sets', `${E}[2K${E}[1;1Ha${E}[?25l${E}(B${E}7${E}=b${E}[>0c`, 'ab'],
    ['a control string cut off by the line end', `a${E}]0;no end`, 'a'],
    ['a control sequence cut off by the line end', `a${E}[31`, 'a'],
    ['a lone escape before a control character', `a${E}\x01b`, 'a\x01b'],
    ['backspaces', 'ab\x08\x08c', 'abc'],
  ]
  it.each(cases)('%s', (_name, line, html) => expect(ansiToHtml(line)).toBe(html))
})

describe('lines', () => {
  it('escapes the text and turns line ends into breaks', () => {
    expect(ansiToHtml(`<i>a</i> & 'b'\r\n${E}[31m"c"\nd`)).toBe(
      `&lt;i&gt;a&lt;/i&gt; &amp; &#39;b&#39;<br>${span('color:rgb(251,159,177)', '&quot;c&quot;<br>d')}`,
    )
  })

  it('carries no styling from one line to the next', () => {
    expect(ansiToHtml(`${E}[1;8;31mopen`)).toBe(span('font-weight:bold;visibility:hidden;color:rgb(251,159,177)', 'open'))
    expect(ansiToHtml('plain')).toBe('plain')
  })
})
