import { h } from 'vue'
import { NButton, useMessage, useNotification } from 'naive-ui'
import { errorText, listen } from '../native/bridge'
import { checkUpdate } from '../native/commands'
import type { UpdateInfo } from '../services/types'
import { useLauncherUpdate } from './useLauncherUpdate'

export { readProgress } from './useLauncherUpdate'

const lines = (...texts: string[]) => () => h('div', texts.filter(Boolean).map((t) => h('div', t)))

// The launcher's own update: the notice at start, the download with its progress message
// and the failure notice. Call in a component's setup.
export function useUpdateNotice() {
  const notification = useNotification()
  const progressText = (p: number) => `正在下载更新... ${p > 0 ? `${p}%` : ''}`
  const showFailure = (text: string) => notification.error({ title: '更新失败', content: text })

  // Every failed install ends in one notice. The download and the install report theirs as
  // "update-error" too, which may arrive before or after the call's rejection: whichever
  // comes first is shown, and the other dropped.
  let installing = false
  let reportedWhileInstalling = false
  let shownRejection = ''
  const update = useLauncherUpdate(useMessage(), {
    starting: progressText(0),
    at: progressText,
    failed: (err) => {
      console.error('更新失败:', err)
      if (reportedWhileInstalling) return
      shownRejection = errorText(err)
      showFailure(shownRejection)
    },
    reported: (text) => {
      if (shownRejection && text.endsWith(shownRejection)) {
        shownRejection = ''
        return
      }
      if (installing) reportedWhileInstalling = true
      showFailure(text)
    },
  })

  async function install() {
    installing = true
    reportedWhileInstalling = false
    shownRejection = ''
    try {
      await update.install()
    } finally {
      installing = false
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
              install()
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

  const listenProgress = () => listen('update-progress', (e) => update.onProgress(e.payload))
  const listenErrors = () => listen('update-error', (e) => update.onError(e.payload))

  return { check, listenProgress, listenErrors, progress: update.percent }
}
