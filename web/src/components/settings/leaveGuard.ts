import type { DialogApi } from 'naive-ui'

export type LeaveCase = 'download' | 'kelo' | 'free'

export const leaveCase = (downloading: boolean, keloWaiting: boolean): LeaveCase =>
  downloading ? 'download' : keloWaiting ? 'kelo' : 'free'

// Answers whether the navigation may go on. A dialog closed without a choice keeps the page.
export function confirmLeave(
  dialog: DialogApi,
  state: { downloading: boolean; keloWaiting: boolean },
  cancelKelo: () => Promise<void>,
): Promise<boolean> {
  const which = leaveCase(state.downloading, state.keloWaiting)
  if (which === 'free') return Promise.resolve(true)
  return new Promise((resolve) => {
    const download = which === 'download'
    dialog.warning({
      title: '提示',
      content: download
        ? '正在下载 frpc，离开页面将中断下载。确定要离开吗？'
        : '正在等待远程登录授权，离开页面将取消本次登录。确定要离开吗？',
      positiveText: download ? '继续下载' : '继续等待',
      negativeText: download ? '离开' : '离开并取消',
      onPositiveClick: () => resolve(false),
      onNegativeClick: () => {
        if (download) resolve(true)
        else cancelKelo().finally(() => resolve(true))
      },
      onClose: () => resolve(false),
      onMaskClick: () => resolve(false),
      onEsc: () => resolve(false),
      onAfterLeave: () => resolve(false),
    })
  })
}
