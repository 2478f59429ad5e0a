// The frame as the application's first render draws it, rendered in Node when the page is
// built (plugins/prerenderFrame.ts) so that the entry page holds it: the document the caller
// provides answers the colour scheme query, as the desktop's setting does in the window.
import { renderToString } from 'vue/server-renderer'
import { setup } from '@css-render/vue3-ssr'
import { createPinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { darkTheme, lightTheme } from 'naive-ui'
import { makeApp } from './makeApp'
import { makeRouter } from './router'
import { TINT, TINT_COLOUR, type ColorScheme } from './services/frame'

// The markup and Naive UI's style elements (`<style cssr-id>`, which it finds by id at mount
// and then does not generate again).
export async function renderFrame(): Promise<{ html: string; styles: string }> {
  const app = makeApp(makeRouter(createMemoryHistory()), createPinia())
  const { collect } = setup(app)
  const html = await renderToString(app)
  return { html, styles: collect() }
}

export { TINT }

// What Naive UI's global style sets on the body at mount, and the tint, in one colour scheme.
export function lookOf(scheme: ColorScheme) {
  const { bodyColor, textColor2, fontSize, fontFamily, lineHeight } = (scheme === 'dark' ? darkTheme : lightTheme)
    .common
  return {
    body: `background-color:${bodyColor};color:${textColor2};font-size:${fontSize};font-family:${fontFamily};line-height:${lineHeight}`,
    tint: TINT_COLOUR[scheme],
  }
}
