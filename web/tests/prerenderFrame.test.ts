import { describe, expect, it } from 'vitest'
import { prerenderedPage } from '../plugins/prerenderFrame'

// The built entry page as Vite writes it, cut down to what the plugin places things by.
const BUILT = `<!doctype html><html><head><meta charset="UTF-8" /><link rel="icon" href="/icon.svg" /><title>t</title>
<script type="module" crossorigin src="./assets/index-1.js"></script>
<link rel="stylesheet" crossorigin href="./assets/index-1.css"></head><body><div id="app"></div></body></html>`

// A renderer that draws what the document's colour scheme asks for and makes the tint layer,
// as the application's setup does.
const renderer = {
  TINT: 'overlay-color-layer',
  lookOf: (s: 'light' | 'dark') => ({ body: `color:${s}`, tint: `tint-${s}` }),
  async renderFrame() {
    const dark = window.matchMedia('(prefers-color-scheme: dark)').matches
    const tint = document.createElement('div')
    tint.id = 'overlay-color-layer'
    tint.style.position = 'fixed'
    tint.style.backgroundColor = dark ? 'black' : 'white'
    document.body.prepend(tint)
    return {
      html: `<p>${dark ? 'dark' : 'light'} frame</p>`,
      styles: `<style cssr-id="n-layout">a{}</style>\n<style cssr-id="${dark ? 'n-dark' : 'n-light'}">b{}</style>`,
    }
  },
}

describe('the entry page with the frame', () => {
  it('holds both colour schemes’ frames, each style element once, before the page’s own sheet', async () => {
    const page = await prerenderedPage(BUILT, renderer)
    expect(page).toContain(
      '<div id="app"><div class="app-prerendered actual-light"><p>light frame</p></div>' +
        '<div class="app-prerendered actual-dark"><p>dark frame</p></div></div>',
    )
    expect(page.match(/cssr-id="n-layout"/g)).toHaveLength(1)
    expect(page).toContain('cssr-id="n-dark"')
    const naive = page.indexOf('cssr-id="n-layout"')
    expect(naive).toBeLessThan(page.indexOf('<link rel="icon"'))
    // The body and tint rules come after the page's sheet, as the inline style at mount does.
    const look = page.indexOf('body{color:light}')
    expect(look).toBeGreaterThan(page.indexOf('<link rel="stylesheet"'))
    expect(page).toMatch(/@media \(prefers-color-scheme: dark\)\{body\{color:dark\}#overlay-color-layer\{background-color:tint-dark\}/)
    // The tint layer the setup made, as the body's first child, its colour left to the rules.
    expect(page).toContain('<body><div id="overlay-color-layer" style="position: fixed;"></div>')
  })

  it('starts the application’s script only after a frame, or at once in a hidden window', async () => {
    const page = await prerenderedPage(BUILT, renderer)
    expect(page).not.toContain('src="./assets/index-1.js"')
    expect(page).toContain(
      `<script type="module">const start = () => import("./assets/index-1.js");` +
        `document.visibilityState === 'hidden' ? start() : requestAnimationFrame(() => setTimeout(start))</script>`,
    )
    // Its file is fetched while the frame is parsed and painted.
    expect(page).toContain('<link rel="preload" as="script" crossorigin href="./assets/index-1.js">')
    await expect(prerenderedPage(BUILT.replace(/<script[^>]*><\/script>/, ''), renderer)).rejects.toThrow(/entry script/)
  })

  it('leaves the test document’s own globals as they were', async () => {
    const before = document
    await prerenderedPage(BUILT, renderer)
    expect(document).toBe(before)
    expect(document.getElementById('overlay-color-layer')).toBeNull()
  })
})
