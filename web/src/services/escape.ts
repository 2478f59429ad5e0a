const MARKUP = /[&<>"']/

export function escapeHtml(text: unknown): string {
  const s = String(text ?? '')
  if (!MARKUP.test(s)) return s
  return s.replace(/[&<>"']/g, (c) =>
    c === '&' ? '&amp;' : c === '<' ? '&lt;' : c === '>' ? '&gt;' : c === '"' ? '&quot;' : '&#39;',
  )
}

// Desktop notification bodies are read as markup; these three characters are what it reads.
export function escapeMarkup(text: unknown): string {
  return String(text ?? '').replace(/[&<>]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : '&gt;'))
}
