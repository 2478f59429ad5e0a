// What the frame shares with the entry page's prerendered frame: the colour schemes and the
// tint layer; and the guard of the web view's context menu.
export type ColorScheme = 'dark' | 'light'

export const TINT = 'overlay-color-layer'
// The tint of each colour scheme; the entry page's frame shows the same before the scripts run.
export const TINT_COLOUR: Record<ColorScheme, string> = {
  dark: 'rgba(30,30,30,0.30)',
  light: 'rgba(255,255,255,0.40)',
}

// The web view's own context menu only where text is typed.
export function contextMenuGuard(e: MouseEvent) {
  const t = e.target as Element | null
  const typed =
    (t instanceof HTMLInputElement && t.type === 'text') || t instanceof HTMLTextAreaElement
  if (!typed) e.preventDefault()
}
