import { ref, watch, type Ref } from 'vue'

export type ColorScheme = 'dark' | 'light'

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

function read(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function write(key: string, value: string) {
  try {
    localStorage.setItem(key, value)
  } catch (err) {
    console.error('保存外观设置失败:', key, err)
  }
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.round(n)))

function firstChildOfBody(id: string): HTMLElement {
  let el = document.getElementById(id)
  if (!el) {
    el = document.createElement('div')
    el.id = id
    el.className = id
    document.body.insertBefore(el, document.body.firstChild)
  }
  return el
}

function dropLayer(id: string) {
  document.getElementById(id)?.remove()
}

export function useBackground(colorScheme: Ref<ColorScheme>) {
  const backgroundImage = ref(read('backgroundImage') ?? '')
  // Stored texts that are not numbers stay NaN: the layer then shows the picture plainly.
  const backgroundBlur = ref(Number(read('backgroundBlur') ?? '40'))
  const backgroundOpacity = ref(Number(read('backgroundOpacity') ?? '100'))
  const overlayColorEnabled = ref(read('overlayColorEnabled') !== 'false')

  const setBackgroundImage = (address: string) => {
    backgroundImage.value = address
    write('backgroundImage', address)
  }
  const setBackgroundBlur = (n: number) => {
    backgroundBlur.value = clamp(n, 20, 100)
    write('backgroundBlur', String(backgroundBlur.value))
  }
  const setBackgroundOpacity = (n: number) => {
    backgroundOpacity.value = clamp(n, 0, 100)
    write('backgroundOpacity', String(backgroundOpacity.value))
  }
  const toggleOverlayColor = (on: boolean) => {
    overlayColorEnabled.value = on
    write('overlayColorEnabled', on ? 'true' : 'false')
  }

  function applyLook() {
    const layer = document.getElementById('background-image-layer')
    if (!layer) return
    layer.style.filter = `blur(${(backgroundBlur.value / 5).toFixed(1)}px)`
    layer.style.opacity = String(backgroundOpacity.value / 100)
  }

  function applyImage() {
    if (!backgroundImage.value) {
      dropLayer('background-image-layer')
      return
    }
    const layer = firstChildOfBody('background-image-layer')
    Object.assign(layer.style, {
      position: 'fixed',
      inset: '0',
      zIndex: '-1',
      backgroundSize: 'cover',
      backgroundPosition: 'center',
      backgroundRepeat: 'no-repeat',
      pointerEvents: 'none',
    })
    // Quoted as a CSS string so that the address cannot end the url() early.
    layer.style.backgroundImage = `url(${JSON.stringify(backgroundImage.value)})`
    applyLook()
  }

  const overlayTargets = () =>
    document.querySelectorAll<HTMLElement>(
      '.n-layout-header, .n-layout-sider, .n-layout-sider-scroll-container',
    )

  function applyOverlay() {
    if (overlayColorEnabled.value) {
      const colour = colorScheme.value === 'dark' ? 'rgba(30,30,30,0.30)' : 'rgba(255,255,255,0.40)'
      const layer = firstChildOfBody('overlay-color-layer')
      Object.assign(layer.style, {
        position: 'fixed',
        inset: '0',
        zIndex: '-1',
        pointerEvents: 'none',
        backgroundColor: colour,
      })
      overlayTargets().forEach((el) => (el.style.backgroundColor = colour))
      document.body.classList.add('overlay-color-enabled')
    } else {
      dropLayer('overlay-color-layer')
      overlayTargets().forEach((el) => (el.style.backgroundColor = ''))
      document.body.classList.remove('overlay-color-enabled')
    }
  }

  watch(backgroundImage, applyImage)
  watch([backgroundBlur, backgroundOpacity], applyLook)
  watch([overlayColorEnabled, colorScheme], applyOverlay)

  return {
    control: {
      backgroundImage,
      setBackgroundImage,
      backgroundBlur,
      setBackgroundBlur,
      backgroundOpacity,
      setBackgroundOpacity,
      overlayColorEnabled,
      toggleOverlayColor,
    },
    applyImage,
    applyOverlay,
  }
}

// The web view's own context menu only where text is typed.
export function contextMenuGuard(e: MouseEvent) {
  const t = e.target as Element | null
  const typed =
    (t instanceof HTMLInputElement && t.type === 'text') || t instanceof HTMLTextAreaElement
  if (!typed) e.preventDefault()
}
