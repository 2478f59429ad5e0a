import { computed, ref } from 'vue'

export type RunLogTag = '系统' | '网络' | '调试' | 'Kelo'

// "[<local time>] [<tag>] <text>"
export const runLogLine = (tag: RunLogTag, text: string, now = new Date()) =>
  `[${now.toLocaleTimeString()}] [${tag}] ${text}`

// The settings page's run log: one plain text, every line ended by a line feed. It lives as
// long as the component that made it.
export function useRunLog() {
  const text = ref('')
  const appendRaw = (line: string) => void (text.value += `${line}\n`)
  const append = (tag: RunLogTag, line: string) => appendRaw(runLogLine(tag, line))
  // As shown: each line trimmed of surrounding blanks. Meant for text interpolation, never markup.
  const shown = computed(() =>
    text.value
      .split('\n')
      .map((l) => l.trim())
      .join('\n'),
  )
  return { text, shown, append, appendRaw }
}
