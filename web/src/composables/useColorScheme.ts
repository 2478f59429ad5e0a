import { ref, watch } from 'vue'
import type { ColorScheme } from '../services/frame'

const DARK_QUERY = '(prefers-color-scheme: dark)'

// Follows the desktop's preference as the web view reports it; toggling overrides it until
// the desktop changes again.
export function useColorScheme() {
  const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null
  const colorScheme = ref<ColorScheme>(media?.matches ? 'dark' : 'light')
  const onChange = (e: MediaQueryListEvent) => (colorScheme.value = e.matches ? 'dark' : 'light')
  media?.addEventListener?.('change', onChange)
  const toggleColorScheme = () =>
    (colorScheme.value = colorScheme.value === 'dark' ? 'light' : 'dark')
  watch(
    colorScheme,
    (s) => {
      document.documentElement.classList.toggle('actual-dark', s === 'dark')
      document.documentElement.classList.toggle('actual-light', s !== 'dark')
    },
    { immediate: true },
  )
  const stop = () => media?.removeEventListener?.('change', onChange)
  return { colorScheme, toggleColorScheme, stop }
}
