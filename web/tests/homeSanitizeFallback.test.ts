import { describe, expect, it, vi } from 'vitest'
import { sanitizeHtml } from '../src/services/sanitize'

describe('service markup without a working cleaner', () => {
  // happy-dom parses without running the cleaner's removals: markup then shows as text.
  it('shows the markup as text', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(sanitizeHtml('<img src=x onerror="alert(1)"><b>粗</b>')).toBe('&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&lt;b&gt;粗&lt;/b&gt;')
  })
})
