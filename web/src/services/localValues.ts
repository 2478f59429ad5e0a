// Local storage that never throws: a read that fails gives null, a write that fails is logged.
export function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeLocal(key: string, value: string) {
  try {
    localStorage.setItem(key, value)
  } catch (err) {
    console.error('写入本地存储失败:', key, err)
  }
}

export const onOff = (on: boolean) => (on ? 'true' : 'false')
