import { onBeforeUnmount, onMounted, type Ref } from 'vue'

// The first-use hint's colours, each with a 2-pixel glow, at 0, 25, 50, 75 and 100 % of a
// 3 s cycle, passed through linearly. The colour moves in 9 steps of a third of a second
// (each colour and the midpoints between them) from a timer of its own: the web view's
// animations run a frame every 1/60 s however few steps they take, and each step's repaint
// costs the web view a few milliseconds. A step changes the colour only and the glow follows
// it (`currentColor`): changing the shadow as well doubled a step's cost in the web view. The
// timer stops while the page is hidden.
export const HINT_COLOURS = ['#f22', '#f92', '#2c2', '#22f', '#c2f']
export const HINT_CYCLE_MS = 3000
export const HINT_STEPS = 9
export const HINT_GLOW = '0 0 2px currentColor'
const STEP_MS = HINT_CYCLE_MS / HINT_STEPS

const channels = (hex: string) => [1, 2, 3].map((i) => parseInt(hex[i] + hex[i], 16))

// The colour of a step: the first shows the first colour, the last the last.
export function hintColourAt(step: number): string {
  const along = (step / (HINT_STEPS - 1)) * (HINT_COLOURS.length - 1)
  const from = Math.min(Math.floor(along), HINT_COLOURS.length - 2)
  const a = channels(HINT_COLOURS[from])
  const b = channels(HINT_COLOURS[from + 1])
  const mixed = a.map((x, i) => Math.round(x + (b[i] - x) * (along - from)))
  return `rgb(${mixed.join(', ')})`
}

export function useColourCycle(target: Ref<HTMLElement | null | undefined>) {
  let timer: ReturnType<typeof setTimeout> | undefined
  const started = Date.now()
  // Each step is painted once, and the next is due at its start (1 ms after it, so that
  // rounding never lands a wake-up at the end of the step before).
  const paint = () => {
    const into = (Date.now() - started) % HINT_CYCLE_MS
    const el = target.value
    if (el) {
      if (!el.style.textShadow) el.style.textShadow = HINT_GLOW
      el.style.color = hintColourAt(Math.floor(into / STEP_MS))
    }
    timer = setTimeout(paint, STEP_MS - (into % STEP_MS) + 1)
  }
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }
  const follow = () => {
    stop()
    if (document.visibilityState !== 'hidden') paint()
  }
  onMounted(() => {
    document.addEventListener('visibilitychange', follow)
    follow()
  })
  onBeforeUnmount(() => {
    document.removeEventListener('visibilitychange', follow)
    stop()
  })
}
