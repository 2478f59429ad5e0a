import { h, ref } from 'vue'
import { NButton, useMessage, useNotification, type MessageReactive } from 'naive-ui'
import { errorText, listen } from '../native/bridge'
import { checkUpdate, downloadAndInstallUpdate } from '../native/commands'
import type { UpdateInfo } from '../services/types'
import { TaskBusyError, useExclusiveTasksStore } from '../stores/exclusiveTasks'

// "42.5%" reads as 43; a payload that is no number leaves the progress as it was.
export function readProgress(payload: unknown, current: number): number {
  const text = typeof payload === 'number' ? String(payload) : typeof payload === 'string' ? payload.replace(/%/g, '').trim() : ''
  if (!text) return current
  const n = Number(text)
  return Number.isFinite(n) ? Math.round(n) : current
}

const lines = (...texts: string[]) => () => h('div', texts.filter(Boolean).map((t) => h('div', t)))

// The launcher's own update: the notice at start, the download with its progress message
// and the failure notice. Call in a component's setup.
export function useUpdateNotice() {
  const notification = useNotification()
  const message = useMessage()
  const progress = ref(0)
  let progressMessage: MessageReactive | null = null
  // Shared with the settings page's update button: one install at a time.
  const tasks = useExclusiveTasksStore()

  const progressText = () => `正在下载更新... ${progress.value > 0 ? `${progress.value}%` : ''}`

  function dropProgress() {
    progressMessage?.destroy()
    progressMessage = null
  }

  async function download() {
    if (tasks.isRunning('launcher-update')) {
      message.warning(new TaskBusyError('launcher-update').message)
      return
    }
    dropProgress()
    progress.value = 0
    progressMessage = message.loading(progressText(), { duration: 0 })
    try {
      await tasks.run('launcher-update', downloadAndInstallUpdate)
      dropProgress()
      message.success('更新已下载完成，重启应用后生效')
    } catch (err) {
      // The reason arrives as "update-error".
      console.error('更新失败:', err)
      dropProgress()
    }
  }

  function offer(info: UpdateInfo) {
    const notice = notification.create({
      title: info.title,
      content: lines(`发现新版本 v${info.latest}`, info.msg),
      duration: 10_000,
      action: () =>
        h(
          NButton,
          {
            type: 'primary',
            size: 'small',
            'data-test': 'update-now',
            onClick: () => {
              notice.destroy()
              download()
            },
          },
          { default: () => '立即更新' },
        ),
    })
  }

  async function check() {
    try {
      const info = await checkUpdate()
      if (info) offer(info)
    } catch (err) {
      console.error('检查更新失败:', err)
    }
  }

  const listenProgress = () =>
    listen('update-progress', (e) => {
      progress.value = readProgress(e.payload, progress.value)
      if (progressMessage) progressMessage.content = progressText()
    })

  const listenErrors = () =>
    listen('update-error', (e) => {
      dropProgress()
      notification.error({ title: '更新失败', content: typeof e.payload === 'string' ? e.payload : errorText(e.payload) })
    })

  return { check, listenProgress, listenErrors, progress }
}
