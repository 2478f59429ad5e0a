import { invoke, listen, type Unlisten } from './bridge'

type Target = { label?: string }

const call = <T = null>(cmd: string, target: Target = {}) =>
  invoke<T>(`plugin:window|${cmd}`, target.label ? { label: target.label } : {})

export const minimize = (t?: Target) => call('minimize', t)
export const maximize = (t?: Target) => call('maximize', t)
export const unmaximize = (t?: Target) => call('unmaximize', t)
export const isMaximized = (t?: Target) => call<boolean>('is_maximized', t)
export const close = (t?: Target) => call('close', t)
export const show = (t?: Target) => call('show', t)
export const hide = (t?: Target) => call('hide', t)
export const setFocus = (t?: Target) => call('set_focus', t)
export const startDragging = (t?: Target) => call('start_dragging', t)
export const toggleMaximize = (t?: Target) => call('internal_toggle_maximize', t)
export const getAllWindows = () => invoke<string[]>('plugin:window|get_all_windows', {})

// While a handler is registered the shell holds the window's close; the handler decides.
export function onCloseRequested(handler: (e: { label: string }) => void): Promise<Unlisten> {
  return listen('window://close-requested', (e) => handler(e.payload))
}

export function onResized(
  handler: (e: { label: string; width: number; height: number }) => void,
): Promise<Unlisten> {
  return listen('window://resized', (e) =>
    handler(e.payload),
  )
}
