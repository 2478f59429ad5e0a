import { invoke, listen, type Unlisten } from './bridge'

export const getCurrent = () => invoke<string[] | null>('plugin:deep-link|get_current', {})
export const isRegistered = (protocol: string) =>
  invoke<boolean>('plugin:deep-link|is_registered', { protocol })
export const register = (protocol: string) => invoke<null>('plugin:deep-link|register', { protocol })
export const unregister = (protocol: string) =>
  invoke<null>('plugin:deep-link|unregister', { protocol })

export function onOpenUrl(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listen('deep-link://new-url', (e) =>
    handler(Array.isArray(e.payload) ? e.payload.filter((u) => typeof u === 'string') : []),
  )
}
