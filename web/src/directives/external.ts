import type { Directive } from 'vue'
import { linkHandler } from '../services/linkHandler'

const handled = new WeakSet<HTMLAnchorElement>()

function isExternal(a: HTMLAnchorElement): boolean {
  if (a.getAttribute('data-external') === 'true') return true
  let host = ''
  try {
    host = new URL(a.href, location.href).host
  } catch {
    return false
  }
  return host !== '' && host !== location.host
}

function adopt(el: HTMLElement) {
  el.querySelectorAll('a').forEach((a) => {
    if (handled.has(a) || !isExternal(a)) return
    handled.add(a)
    const address = a.getAttribute('href') ?? ''
    console.log(`[linkHandler] 处理外部链接: ${address}`)
    a.target = '_blank'
    a.rel = 'noopener noreferrer'
    a.addEventListener(
      'click',
      (e) => {
        console.log(`[linkHandler] 链接被点击: ${address}`)
        e.preventDefault()
        e.stopPropagation()
        if (address !== '' && address !== '#') linkHandler(a.href)
      },
      { once: true },
    )
  })
}

// Links to other sites inside the element open in the desktop browser.
export const external: Directive<HTMLElement> = {
  mounted(el) {
    console.log('[linkHandler] v-external 指令挂载')
    adopt(el)
  },
  updated(el) {
    console.log('[linkHandler] v-external 指令更新')
    adopt(el)
  },
}
