import { onBeforeUnmount, onMounted, type Ref } from 'vue'

// The first-use hint's colours, each with a 2-pixel glow, at 0, 25, 50, 75 and 100 % of a
// 3 s cycle. The cycle moves in steps of 120 ms rather than every frame: a colour change needs
// no more, and each frame drawn costs the web view a paint. It holds while the page is hidden.
export const HINT_COLOURS = ['#f22', '#f92', '#2c2', '#22f', '#c2f']
export const HINT_CYCLE_MS = 3000
export const HINT_EASING = 'steps(25, jump-none)'

export function useColourCycle(target: Ref<HTMLElement | null | undefined>) {
  let animation: Animation | undefined
  const follow = () => {
    if (!animation) return
    if (document.visibilityState === 'hidden') animation.pause()
    else animation.play()
  }
  onMounted(() => {
    const el = target.value
    if (!el || typeof el.animate !== 'function') return
    animation = el.animate(
      HINT_COLOURS.map((c) => ({ color: c, textShadow: `0 0 2px ${c}` })),
      { duration: HINT_CYCLE_MS, iterations: Infinity, easing: HINT_EASING },
    )
    // Cancelling at unmount rejects it; nothing waits for the end of an endless cycle.
    animation.finished?.catch(() => undefined)
    document.addEventListener('visibilitychange', follow)
    follow()
  })
  onBeforeUnmount(() => {
    document.removeEventListener('visibilitychange', follow)
    animation?.cancel()
    animation = undefined
  })
}
