import { openUrl } from '../native/opener'

export async function linkHandler(address: string): Promise<void> {
  console.log(`[linkHandler] 尝试打开链接: ${address}`)
  try {
    await openUrl(address)
  } catch (err) {
    console.error('打开链接失败:', err)
  }
}
