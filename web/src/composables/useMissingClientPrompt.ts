import { h } from 'vue'
import { NButton, useNotification, type NotificationReactive } from 'naive-ui'
import type { Router } from 'vue-router'
import { listen } from '../native/bridge'

// The native side's hint that no tunnel client is installed: one prompt at a time, with a
// way to the settings page where the download is. Call in a component's setup.
export function useMissingClientPrompt(router: Router) {
  const notification = useNotification()
  let open: NotificationReactive | null = null

  function prompt() {
    if (open) return
    const gone = () => {
      open = null
    }
    const notice = notification.warning({
      title: '提示',
      content: () =>
        h('div', [h('div', '未检测到 frpc，是否前往设置页面下载？'), h('div', '您必须下载 frpc 才能继续使用本程序。')]),
      duration: 8000,
      action: () =>
        h(
          NButton,
          {
            text: true,
            type: 'primary',
            'data-test': 'go-download',
            onClick: () => {
              gone()
              notice.destroy()
              router.push('/settings').catch(() => {})
            },
          },
          { default: () => '前往下载' },
        ),
      // Cleared as soon as it is dismissed, so that a hint arriving while it fades is shown.
      onClose: gone,
      onAfterLeave: gone,
    })
    open = notice
  }

  return { listen: () => listen('need_download', prompt) }
}
