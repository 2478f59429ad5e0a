import { ref, watch, type Ref } from 'vue'
import { setAcceleratedCompositing } from '../native/webview'
import { TINT, TINT_COLOUR, type ColorScheme } from '../services/frame'
import { onOff, readLocal, writeLocal } from '../services/localValues'
import { localKey } from '../services/storageKeys'

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.round(n)))

const PICTURE = 'background-image-layer'
const PICTURE_SHOWN = 'background-image-shown'

// Both layers lie behind the content at one stacking order, so the later one in the body
// paints above: the picture goes first, the tint right after it.
function layerOfBody(id: string): HTMLElement {
  let el = document.getElementById(id)
  if (!el) {
    el = document.createElement('div')
    el.id = id
    el.className = id
    const picture = id === TINT ? document.getElementById(PICTURE) : null
    document.body.insertBefore(el, picture ? picture.nextSibling : document.body.firstChild)
  }
  Object.assign(el.style, { position: 'fixed', inset: '0', zIndex: '-1', pointerEvents: 'none' })
  return el
}

// Only a decimal number counts: Number() would read an empty or blank text as 0.
function storedNumber(key: string, fallback: string): number {
  const text = (readLocal(key) ?? fallback).trim()
  return /^[+-]?\d+(\.\d+)?$/.test(text) ? Number(text) : NaN
}

function dropLayer(id: string) {
  document.getElementById(id)?.remove()
}

// The background picture and the tint above it, as layers of the body, kept in local storage.
export function useBackground(colorScheme: Ref<ColorScheme>) {
  const backgroundImage = ref(readLocal(localKey.backgroundImage) ?? '')
  // Stored texts that are not numbers stay NaN: the layer then shows the picture plainly.
  const backgroundBlur = ref(storedNumber(localKey.backgroundBlur, '40'))
  const backgroundOpacity = ref(storedNumber(localKey.backgroundOpacity, '100'))
  const overlayColorEnabled = ref(readLocal(localKey.overlayColorEnabled) !== 'false')

  const setBackgroundImage = (address: string) => {
    backgroundImage.value = address
    writeLocal(localKey.backgroundImage, address)
  }
  const setBackgroundBlur = (n: number) => {
    backgroundBlur.value = clamp(n, 20, 100)
    writeLocal(localKey.backgroundBlur, String(backgroundBlur.value))
  }
  const setBackgroundOpacity = (n: number) => {
    backgroundOpacity.value = clamp(n, 0, 100)
    writeLocal(localKey.backgroundOpacity, String(backgroundOpacity.value))
  }
  const toggleOverlayColor = (on: boolean) => {
    overlayColorEnabled.value = on
    writeLocal(localKey.overlayColorEnabled, onOff(on))
  }

  function applyLook() {
    const layer = document.getElementById(PICTURE)
    if (!layer) return
    const blur = backgroundBlur.value
    const opacity = backgroundOpacity.value
    layer.style.filter = Number.isFinite(blur) ? `blur(${(blur / 5).toFixed(1)}px)` : ''
    layer.style.opacity = Number.isFinite(opacity) ? String(opacity / 100) : ''
  }

  function applyImage() {
    // The surfaces' blurs have something to blur only while a picture lies behind them, and
    // only then does the window need compositing. A shell that cannot switch keeps its mode.
    document.body.classList.toggle(PICTURE_SHOWN, !!backgroundImage.value)
    setAcceleratedCompositing(!!backgroundImage.value).catch(() => undefined)
    if (!backgroundImage.value) {
      dropLayer(PICTURE)
      return
    }
    const layer = layerOfBody(PICTURE)
    Object.assign(layer.style, { backgroundSize: 'cover', backgroundPosition: 'center', backgroundRepeat: 'no-repeat' })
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
      const colour = TINT_COLOUR[colorScheme.value]
      layerOfBody(TINT).style.backgroundColor = colour
      overlayTargets().forEach((el) => (el.style.backgroundColor = colour))
      document.body.classList.add('overlay-color-enabled')
    } else {
      dropLayer(TINT)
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
