import { invoke } from './bridge'

export const mkdir = (path: string, options?: { recursive?: boolean }) =>
  invoke<null>('plugin:fs|mkdir', options ? { path, options } : { path })

export const remove = (path: string, options?: { recursive?: boolean }) =>
  invoke<null>('plugin:fs|remove', options ? { path, options } : { path })

function toBase64(bytes: Uint8Array): string {
  let bin = ''
  const step = 0x8000
  for (let i = 0; i < bytes.length; i += step) {
    bin += String.fromCharCode(...bytes.subarray(i, i + step))
  }
  return btoa(bin)
}

export function writeFile(path: string, data: Uint8Array | ArrayBuffer): Promise<null> {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data)
  return invoke('plugin:fs|write_file', { path, data: toBase64(bytes) })
}
