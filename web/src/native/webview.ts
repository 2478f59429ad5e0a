import { invoke } from './bridge'

export interface WebviewWindowOptions {
  label: string
  url: string
  title: string
  width: number
  height: number
  resizable?: boolean
  decorations?: boolean
  center?: boolean
}

// Answers once the window is asked for; "webview://created" or "webview://error" follow.
export function createWebviewWindow(o: WebviewWindowOptions): Promise<null> {
  return invoke('plugin:webview|create_webview_window', {
    label: o.label,
    url: o.url,
    title: o.title,
    width: o.width,
    height: o.height,
    resizable: o.resizable ?? true,
    decorations: o.decorations ?? true,
    center: o.center ?? true,
  })
}

// Accelerated compositing draws the backdrop blurs; without it the web view paints only what
// changed, which costs far less on a machine that composites in software.
export function setAcceleratedCompositing(enabled: boolean): Promise<null> {
  return invoke('plugin:webview|set_accelerated_compositing', { enabled })
}
