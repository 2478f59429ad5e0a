import createDOMPurify, { type Config, type DOMPurify } from 'dompurify'
import { marked } from 'marked'
import { escapeHtml } from './escape'

// Markup from the service goes into a page that holds every native command and the stored
// sign-in: only text formatting and plain web links survive.

const ALLOWED_TAGS = [
  'a', 'b', 'strong', 'i', 'em', 'u', 's', 'del', 'ins', 'mark', 'small', 'sub', 'sup',
  'p', 'br', 'hr', 'span', 'div', 'blockquote', 'pre', 'code', 'kbd',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'dl', 'dt', 'dd',
  'table', 'thead', 'tbody', 'tr', 'th', 'td', 'img',
]
const ALLOWED_ATTR = ['href', 'title', 'alt', 'src', 'width', 'height', 'class', 'style', 'align', 'colspan', 'rowspan', 'start']

const WEB_ADDRESS = /^https?:\/\//i
// Classes the card's own rules give meaning to; any other could borrow the frame's styles.
const KEPT_CLASS = /^(language-[\w-]+|right-bottom-bottom)$/
// Declarations that change how text looks and cannot move it out of the card.
const KEPT_STYLE = new Set([
  'color', 'background-color', 'font-weight', 'font-style', 'text-decoration', 'text-align',
])
const UNSAFE_STYLE_VALUE = /url\s*\(|expression|var\s*\(|image-set|[\\<>]|\/\*/i

function keptStyle(text: string): string {
  return text
    .split(';')
    .map((d) => d.trim())
    .filter((d) => {
      const at = d.indexOf(':')
      if (at <= 0) return false
      const name = d.slice(0, at).trim().toLowerCase()
      return KEPT_STYLE.has(name) && !UNSAFE_STYLE_VALUE.test(d.slice(at + 1))
    })
    .join('; ')
}

function tidyElement(node: Element) {
  const style = node.getAttribute('style')
  if (style !== null) {
    const kept = keptStyle(style)
    if (kept) node.setAttribute('style', kept)
    else node.removeAttribute('style')
  }
  const cls = node.getAttribute('class')
  if (cls !== null) {
    const kept = cls.split(/\s+/).filter((c) => KEPT_CLASS.test(c))
    if (kept.length) node.setAttribute('class', kept.join(' '))
    else node.removeAttribute('class')
  }
  const tag = node.tagName.toLowerCase()
  if (tag === 'a') {
    const href = node.getAttribute('href') ?? ''
    if (!WEB_ADDRESS.test(href.trim())) {
      node.removeAttribute('href')
      return
    }
    // Every kept link leaves through the desktop browser, also one to the page's own host.
    node.setAttribute('data-external', 'true')
    node.setAttribute('target', '_blank')
    node.setAttribute('rel', 'noopener noreferrer')
  } else if (tag === 'img') {
    const src = node.getAttribute('src') ?? ''
    if (!WEB_ADDRESS.test(src.trim())) node.removeAttribute('src')
  }
}

const CONFIG: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOWED_URI_REGEXP: WEB_ADDRESS,
  KEEP_CONTENT: true,
}

let purifier: DOMPurify | null | undefined

// A purifier that has shown it removes an event handler; in a DOM where it cannot (no real
// HTML parser) there is none, and markup is shown as text instead.
function workingPurifier(): DOMPurify | null {
  if (purifier !== undefined) return purifier
  purifier = null
  if (typeof window === 'undefined') return null
  const candidate = createDOMPurify(window)
  if (!candidate.isSupported) return null
  candidate.addHook('afterSanitizeAttributes', tidyElement)
  const probe = candidate.sanitize('<img src="https://a.example/x.png" onerror="x()"><script>x()</script>', CONFIG)
  if (/onerror|script/i.test(probe)) {
    console.error('HTML 清理不可用，服务内容将按文本显示')
    return null
  }
  purifier = candidate
  return purifier
}

export function sanitizeHtml(html: unknown): string {
  const text = typeof html === 'string' ? html : ''
  const p = workingPurifier()
  return p ? p.sanitize(text, CONFIG) : escapeHtml(text)
}

// GitHub-flavoured Markdown rendered, then cleaned like any other service markup.
export function renderMarkdown(markdown: unknown): string {
  const text = typeof markdown === 'string' ? markdown : ''
  const html = marked.parse(text, { gfm: true, async: false }) as string
  return sanitizeHtml(html)
}
