import { useMessage } from 'naive-ui'

// Empty text counts as a failure: there is nothing to paste afterwards.
export async function writeClipboard(text: string): Promise<boolean> {
  if (!text) return false
  try {
    await navigator.clipboard.writeText(text)
    return true
  } catch (err) {
    console.error('写入剪贴板失败:', err)
    return false
  }
}

// Copies and says so: "已复制到剪贴板", or "复制失败". Call in a component's setup.
export function useClipboard() {
  const message = useMessage()
  async function copy(text: string): Promise<boolean> {
    const ok = await writeClipboard(text)
    if (ok) message.success('已复制到剪贴板')
    else message.error('复制失败')
    return ok
  }
  return { copy }
}
