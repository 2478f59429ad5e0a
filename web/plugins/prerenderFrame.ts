// After the page is built, its entry page gets the frame (title bar, side menu, content area)
// as the application's first render draws it, in both colour schemes, with Naive UI's style
// rules for it: the window then paints the frame before any script has run, and the
// application mounts over it. The frame is rendered in Node by the same components
// (src/prerender.ts, built for the server with this same configuration), under a happy-dom
// document that answers the colour scheme query.
import { readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { Window } from 'happy-dom'
import { build, type Plugin, type ResolvedConfig } from 'vite'

type Scheme = 'light' | 'dark'
const SCHEMES: Scheme[] = ['light', 'dark']

interface Renderer {
  renderFrame(): Promise<{ html: string; styles: string }>
  lookOf(scheme: Scheme): { body: string; tint: string }
  TINT: string
}

// The globals the application's setup reads (the colour scheme, stored values, the bridge's
// DOM events), taken from one happy-dom window for one render.
const GLOBALS = ['window', 'document', 'localStorage', 'sessionStorage', 'CustomEvent', 'matchMedia', 'location']

async function withDocument<T>(scheme: Scheme, run: (window: Window) => Promise<T>): Promise<T> {
  const window = new Window({ url: 'http://localhost/', settings: { device: { prefersColorScheme: scheme } } })
  const saved = GLOBALS.map((k) => Object.getOwnPropertyDescriptor(globalThis, k))
  for (const k of GLOBALS) {
    const value = k === 'window' ? window : (window as any)[k]
    Object.defineProperty(globalThis, k, { value, configurable: true, writable: true })
  }
  try {
    return await run(window)
  } finally {
    GLOBALS.forEach((k, i) => {
      const d = saved[i]
      if (d) Object.defineProperty(globalThis, k, d)
      else delete (globalThis as any)[k]
    })
    await window.happyDOM.close()
  }
}

const STYLE = /<style cssr-id="([^"]+)">[\s\S]*?<\/style>/g

// One style element per id, the first rendered, as the client keeps the first one mounted.
function unionOfStyles(lists: string[]): string {
  const byId = new Map<string, string>()
  for (const list of lists) for (const m of list.matchAll(STYLE)) if (!byId.has(m[1])) byId.set(m[1], m[0])
  return [...byId.values()].join('\n')
}

// The body as Naive UI's global style sets it at mount, the tint layer's colour and the frame
// of the desktop's colour scheme; the page's own style sheet comes before this and is
// overridden by it, as by the inline style at mount.
function lookRules(r: Renderer): string {
  const light = r.lookOf('light')
  const dark = r.lookOf('dark')
  return [
    `body{${light.body}}`,
    `#${r.TINT}{background-color:${light.tint}}`,
    `.app-prerendered{height:100%}`,
    `.app-prerendered.actual-dark{display:none}`,
    `@media (prefers-color-scheme: dark){body{${dark.body}}#${r.TINT}{background-color:${dark.tint}}` +
      `.app-prerendered.actual-light{display:none}.app-prerendered.actual-dark{display:block}}`,
  ].join('\n')
}

export async function prerenderedPage(html: string, r: Renderer): Promise<string> {
  const frames: Record<string, string> = {}
  const styles: string[] = []
  let tint = ''
  for (const scheme of SCHEMES) {
    await withDocument(scheme, async (window) => {
      const out = await r.renderFrame()
      frames[scheme] = out.html
      styles.push(out.styles)
      // The application's setup made the tint layer; its colour follows the scheme in CSS.
      const layer = window.document.getElementById(r.TINT) as unknown as HTMLElement | null
      if (layer) {
        layer.style.backgroundColor = ''
        tint = layer.outerHTML
      }
    })
  }
  const app = SCHEMES.map((s) => `<div class="app-prerendered actual-${s}">${frames[s]}</div>`).join('')
  const put = (text: string, marker: string, what: string, before = true) => {
    const at = text.indexOf(marker)
    if (at < 0) throw new Error(`prerender: no ${marker} in the entry page`)
    const i = before ? at : at + marker.length
    return text.slice(0, i) + what + text.slice(i)
  }
  let page = html
  // The application's script starts once the frame has been painted (at once in a window that
  // starts hidden, which paints no frames): evaluated first, it would hold the first paint. Its
  // file is fetched meanwhile, so that only its evaluation is left once the frame is painted.
  const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(page)
  if (!entry) throw new Error('prerender: no entry script in the entry page')
  page = page.replace(
    entry[0],
    `<script type="module">const start = () => import(${JSON.stringify(entry[1])});` +
      `document.visibilityState === 'hidden' ? start() : requestAnimationFrame(() => setTimeout(start))</script>\n` +
      `<link rel="preload" as="script" crossorigin href=${JSON.stringify(entry[1])}>`,
  )
  page = put(page, '<link', unionOfStyles(styles) + '\n')
  page = put(page, '</head>', `<style>\n${lookRules(r)}\n</style>\n`)
  page = put(page, '<body>', tint, false)
  page = put(page, '<div id="app">', app, false)
  return page
}

export function prerenderFrame(): Plugin {
  let config: ResolvedConfig
  return {
    name: 'prerender-frame',
    apply: (c, env) => env.command === 'build' && !c.build?.ssr,
    configResolved(c) {
      config = c
    },
    async closeBundle() {
      const outDir = path.join(config.root, 'node_modules', '.prerender')
      await build({
        configFile: config.configFile,
        mode: config.mode,
        logLevel: 'warn',
        build: {
          ssr: path.join(config.root, 'src', 'prerender.ts'),
          outDir,
          emptyOutDir: true,
          rollupOptions: { output: { entryFileNames: 'prerender.mjs' } },
        },
        // Everything in the one file, so that the renderer and the components share one Vue.
        ssr: { noExternal: true },
      })
      const renderer: Renderer = await import(pathToFileURL(path.join(outDir, 'prerender.mjs')).href)
      const entry = path.join(config.root, config.build.outDir, 'index.html')
      writeFileSync(entry, await prerenderedPage(readFileSync(entry, 'utf8'), renderer))
      rmSync(outDir, { recursive: true, force: true })
    },
  }
}
