import { computed, ref } from 'vue'
import type { MessageApi } from 'naive-ui'
import * as fs from '../../native/fs'
import * as paths from '../../native/path'
import { assetUrlPath, isAssetUrl, toAssetUrl } from '../../services/assetUrl'
import { MAX_BACKGROUND_BYTES, backgroundFileName, checkPicture } from '../../services/settingsPage'
import { useAppearanceStore } from '../../stores/appearance'

const removeQuietly = (address: string) => {
  const path = assetUrlPath(address)
  if (path) fs.remove(path).catch((err) => console.warn('删除旧背景图片失败:', err))
}

// The background picture: a chosen image is copied into the data directory's "backgrounds"
// folder and shown through the asset scheme. The new copy is written and switched to before
// the old one is removed, so a failed write leaves the background as it was.
export function useBackgroundPicture(message: MessageApi) {
  const appearance = useAppearanceStore()
  const saving = ref(false)

  const displayText = computed(() => {
    const address = appearance.backgroundImage
    if (!address) return ''
    if (!isAssetUrl(address)) return address
    const path = assetUrlPath(address)
    return path === null ? '本地文件 (路径解析失败)' : `本地文件: ${path}`
  })

  async function usePicture(file: File) {
    const verdict = checkPicture(file)
    if (verdict === 'not-image') {
      message.error('请选择图片文件')
      return
    }
    if (verdict === 'too-large') {
      message.error(`图片不能超过 ${MAX_BACKGROUND_BYTES / 1024 / 1024} MB`)
      return
    }
    if (saving.value) return
    saving.value = true
    try {
      const bytes = new Uint8Array(await file.arrayBuffer())
      const dir = await paths.join(await paths.resolveDirectory('AppData'), 'backgrounds')
      await fs.mkdir(dir, { recursive: true })
      const target = await paths.join(dir, backgroundFileName(crypto.randomUUID(), file.name))
      await fs.writeFile(target, bytes)
      const previous = appearance.backgroundImage
      appearance.setBackgroundImage(toAssetUrl(target))
      message.success('背景图片已保存')
      if (previous && isAssetUrl(previous) && previous !== appearance.backgroundImage) removeQuietly(previous)
    } catch (err) {
      console.error('保存背景图片失败:', err)
      message.error('保存图片失败')
    } finally {
      saving.value = false
    }
  }

  function clear() {
    const previous = appearance.backgroundImage
    appearance.setBackgroundImage('')
    if (isAssetUrl(previous)) removeQuietly(previous)
    message.success('背景已清除')
  }

  return { appearance, displayText, saving, usePicture, clear }
}
