// @vitest-environment jsdom
// DOMPurify needs a DOM with a real HTML parser; happy-dom lets event handlers through.
import { describe, expect, it } from 'vitest'
import { renderMarkdown, sanitizeHtml } from '../src/services/sanitize'

function parsed(html: string) {
  const box = document.createElement('div')
  box.innerHTML = html
  return box
}

// Everything in the result that could run code or leave the card.
function hazards(html: string): string[] {
  const box = parsed(html)
  const found: string[] = []
  for (const el of box.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase()
    if (['script', 'iframe', 'frame', 'object', 'embed', 'form', 'input', 'button', 'style', 'link', 'meta', 'svg', 'math', 'base', 'textarea', 'select'].includes(tag)) found.push(tag)
    for (const a of el.attributes) {
      if (a.name.startsWith('on')) found.push(`${tag}[${a.name}]`)
      if (['href', 'src', 'action', 'formaction', 'xlink:href'].includes(a.name) && !/^https?:\/\//i.test(a.value)) found.push(`${tag}[${a.name}=${a.value}]`)
      if (a.name === 'style' && /position|z-index|transform|margin|url\(|inset|top|left/i.test(a.value)) found.push(`${tag}[style=${a.value}]`)
      if (a.name === 'class' && !/^(language-[\w-]+|right-bottom-bottom)( |$)/.test(a.value)) found.push(`${tag}[class=${a.value}]`)
      if (a.name === 'id' || a.name === 'name') found.push(`${tag}[${a.name}]`)
    }
  }
  return found
}

describe('service markup cleaning', () => {
  const hostile: [string, string, string][] = [
    ['a script element', '<p>hi</p><script>window.__pwned = 1</script>', 'hi'],
    ['an onerror image', '<img src="https://img.example/x.png" onerror="window.__pwned = 1">', ''],
    ['an image without a web address', '<img src="x" onerror="window.__pwned = 1">', ''],
    ['a javascript: link', '<a href="javascript:window.__pwned=1">点我</a>', '点我'],
    ['a javascript: link with blanks and entities', '<a href=" jav&#x09;ascript:alert(1)">x</a>', 'x'],
    ['a javascript: link that names a web address later', '<a href="javascript:location=\'https://evil.example/\'">x</a>', 'x'],
    ['an image whose javascript: address names a web address later', '<img src="javascript:fetch(\'http://evil.example/\')" alt="">', ''],
    ['a data: link', '<a href="data:text/html,<script>alert(1)</script>">x</a>', 'x'],
    ['a file: link', '<a href="file:///etc/passwd">x</a>', 'x'],
    ['a page-relative link', '<a href="#/settings">设置</a>', '设置'],
    ['an iframe', '<iframe src="https://evil.example/"></iframe>正文', '正文'],
    ['a form with a button', '<form action="https://evil.example/"><input name="a"><button formaction="javascript:x()">go</button></form>', 'go'],
    ['a style element', '<style>body { display: none }</style>文字', '文字'],
    ['a style attribute that escapes the card', '<div style="position: fixed; inset: 0; z-index: 999999">盖住</div>', '盖住'],
    ['a style value that loads an address', '<span style="color: red; background-color: url(https://t.example/)">x</span>', 'x'],
    ['a frame class', '<div class="watermark n-modal-mask">x</div>', 'x'],
    ['an svg with a handler', '<svg onload="window.__pwned=1"><circle r="1"/></svg>ok', 'ok'],
    ['an id that clobbers a global', '<a id="deployment" href="https://a.example/">x</a>', 'x'],
    ['a meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil.example/">x', 'x'],
    ['an object element', '<object data="https://evil.example/x.swf"></object>x', 'x'],
  ]
  it.each(hostile)('drops %s', (_name, input, text) => {
    const out = sanitizeHtml(input)
    expect(hazards(out)).toEqual([])
    expect(parsed(out).textContent).toBe(text)
  })

  it('keeps text formatting and lists', () => {
    const input = '<p><b>粗</b><strong>体</strong> <i>斜</i><em>体</em> <u>下</u> <del>删</del> <code>x</code></p><ul><li>一</li></ul><ol><li>二</li></ol><blockquote>引</blockquote><br><hr>'
    expect(sanitizeHtml(input)).toBe(input)
  })

  it('keeps a link to another site and marks it for the desktop browser', () => {
    const box = parsed(sanitizeHtml('<a href="https://www.example.org/page?a=1" title="t">外链</a>'))
    const a = box.querySelector('a')!
    expect(a.getAttribute('href')).toBe('https://www.example.org/page?a=1')
    expect(a.getAttribute('data-external')).toBe('true')
    expect(a.getAttribute('target')).toBe('_blank')
    expect(a.getAttribute('rel')).toBe('noopener noreferrer')
    expect(a.textContent).toBe('外链')
  })

  it('keeps the colour and weight of styled text and drops the rest of the declaration', () => {
    const box = parsed(sanitizeHtml('<span style="color: #d03050; position: absolute; font-weight: bold">红</span>'))
    expect(box.querySelector('span')!.getAttribute('style')).toBe('color: #d03050; font-weight: bold')
  })

  it('keeps the classes the card styles and web images', () => {
    const out = sanitizeHtml('<div class="right-bottom-bottom other">签名</div><img src="https://img.example/a.png" alt="图">')
    const box = parsed(out)
    expect(box.querySelector('div')!.className).toBe('right-bottom-bottom')
    expect(box.querySelector('img')!.getAttribute('src')).toBe('https://img.example/a.png')
  })

  it('takes anything that is not a text as empty', () => {
    expect(sanitizeHtml(undefined)).toBe('')
    expect(sanitizeHtml(42)).toBe('')
    expect(renderMarkdown(null)).toBe('')
  })
})

describe('announcement Markdown', () => {
  it('renders GitHub-flavoured Markdown', () => {
    const box = parsed(renderMarkdown('## 标题\n\n**粗体** ~~删除~~\n\n- 一\n- 二\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```js\nlet a = 1\n```\n'))
    expect(box.querySelector('h2')!.textContent).toBe('标题')
    expect(box.querySelector('strong')!.textContent).toBe('粗体')
    expect(box.querySelector('del')!.textContent).toBe('删除')
    expect(box.querySelectorAll('li')).toHaveLength(2)
    expect(box.querySelectorAll('td')).toHaveLength(2)
    expect(box.querySelector('pre > code.language-js')!.textContent).toBe('let a = 1\n')
  })

  const hostile: [string, string][] = [
    ['a javascript: link', '[点我](javascript:window.__pwned=1)'],
    ['raw script', '公告<script>window.__pwned=1</script>'],
    ['an onerror image in raw HTML', '<img src=x onerror="window.__pwned=1">'],
    ['an image with a javascript: address', '![图](javascript:window.__pwned=1)'],
    ['a javascript: link that names a web address later', '[点我](javascript:location=%22https://evil.example/%22)'],
    ['an image whose javascript: address names a web address later', '![图](javascript:fetch(%22http://evil.example/%22))'],
    ['an autolinked mail address', '<mailto:someone@example.org>'],
  ]
  it.each(hostile)('drops %s', (_name, md) => expect(hazards(renderMarkdown(md))).toEqual([]))

  it('keeps a link to another site', () => {
    const a = parsed(renderMarkdown('见 [文档](https://docs.example.org/a)')).querySelector('a')!
    expect(a.getAttribute('href')).toBe('https://docs.example.org/a')
    expect(a.getAttribute('data-external')).toBe('true')
  })
})
