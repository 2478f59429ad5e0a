import type { Directive } from 'vue'

// Collapsible sections whose headers take the keyboard focus: Tab reaches each header, Enter
// or Space opens or closes its section as a click does, and the header says whether it is open.
const HEADER = '.n-collapse-item__header-main'

function adopt(el: HTMLElement) {
  el.querySelectorAll<HTMLElement>(HEADER).forEach((header) => {
    header.tabIndex = 0
    header.setAttribute('role', 'button')
    const open = !!header.closest('.n-collapse-item__header')?.classList.contains('n-collapse-item__header--active')
    header.setAttribute('aria-expanded', String(open))
  })
}

function onKeydown(e: KeyboardEvent) {
  if (e.key !== 'Enter' && e.key !== ' ') return
  const header = e.target as HTMLElement | null
  if (!header?.matches?.(HEADER)) return
  e.preventDefault()
  header.click()
}

// The sections open and close inside the library's components: their classes say when.
const watchers = new WeakMap<HTMLElement, MutationObserver>()

export const keyboardCollapse: Directive<HTMLElement> = {
  mounted(el) {
    adopt(el)
    el.addEventListener('keydown', onKeydown)
    const watcher = new MutationObserver(() => adopt(el))
    watcher.observe(el, { subtree: true, childList: true, attributeFilter: ['class'] })
    watchers.set(el, watcher)
  },
  unmounted(el) {
    el.removeEventListener('keydown', onKeydown)
    watchers.get(el)?.disconnect()
    watchers.delete(el)
  },
}
