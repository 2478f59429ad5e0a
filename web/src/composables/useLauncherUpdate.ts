import { ref } from 'vue'
import type { MessageApi, MessageReactive } from 'naive-ui'
import { errorText } from '../native/bridge'
import { downloadAndInstallUpdate } from '../native/commands'
import { updatePercent } from '../services/settingsPage'
import { TaskBusyError, useExclusiveTasksStore } from '../stores/exclusiveTasks'

// "42.5%" reads as 43; a payload that is no number leaves the progress as it was.
export const readProgress = (payload: unknown, current: number): number => updatePercent(payload) ?? current

// What one place that offers the update shows while it installs.
export interface LauncherUpdateTexts {
  // The progress message when the download starts, and once a percentage has arrived.
  starting: string
  at: (percent: number) => string
  // The install call failed.
  failed: (err: unknown) => void
  // An "update-error" arrived.
  reported: (text: string) => void
}

// The launcher's own update install: one at a time across the window (the settings page and
// the title bar's notice share the guard), with a progress message that stays until it settles.
// The caller subscribes `onProgress` and `onError` to "update-progress" and "update-error".
export function useLauncherUpdate(message: MessageApi, texts: LauncherUpdateTexts) {
  const tasks = useExclusiveTasksStore()
  const percent = ref(0)
  let progress: MessageReactive | null = null

  function closeProgress() {
    progress?.destroy()
    progress = null
  }

  async function install() {
    if (tasks.isRunning('launcher-update')) {
      message.warning(new TaskBusyError('launcher-update').message)
      return
    }
    closeProgress()
    percent.value = 0
    const shown = message.loading(texts.starting, { duration: 0 })
    progress = shown
    const settle = () => {
      shown.destroy()
      if (progress === shown) progress = null
    }
    try {
      await tasks.run('launcher-update', downloadAndInstallUpdate)
      settle()
      message.success('更新已下载完成，重启应用后生效')
    } catch (err) {
      settle()
      texts.failed(err)
    }
  }

  function onProgress(payload: unknown) {
    const p = updatePercent(payload)
    if (p === null) return
    percent.value = p
    if (progress) progress.content = texts.at(p)
  }

  function onError(payload: unknown) {
    closeProgress()
    texts.reported(typeof payload === 'string' ? payload : errorText(payload))
  }

  return { percent, install, onProgress, onError }
}
