import { useDialog, type DialogReactive } from 'naive-ui'
import { exitApp, killAllProcesses } from '../native/commands'
import * as appWindow from '../native/window'
import { localKey } from '../services/storageKeys'

// Every close request of the window, from the title bar or the desktop, asks first. One
// dialog at a time, however many requests arrive. Call in a component's setup.
export function useCloseDialog() {
  const dialog = useDialog()
  let open: DialogReactive | null = null
  let quitting = false

  async function quit() {
    if (quitting) return
    quitting = true
    try {
      localStorage.removeItem(localKey.appStartedByAutostart)
      await killAllProcesses()
      await exitApp()
    } catch (err) {
      console.error('退出程序失败:', err)
      quitting = false
    }
  }

  function minimizeToTray() {
    appWindow.hide().catch((err) => console.error('隐藏窗口失败:', err))
  }

  function ask() {
    if (open) return
    // Cleared on every way out, not only after the closing animation, so that a later close
    // request is never swallowed.
    const closed = () => {
      open = null
    }
    open = dialog.warning({
      title: '二次确认',
      content: '确认退出程序？',
      positiveText: '彻底退出',
      negativeText: '最小化到托盘',
      closable: true,
      closeOnEsc: true,
      maskClosable: true,
      onPositiveClick: () => {
        closed()
        quit()
      },
      onNegativeClick: () => {
        closed()
        minimizeToTray()
      },
      onClose: closed,
      onEsc: closed,
      onMaskClick: closed,
      onAfterLeave: closed,
    })
  }

  // Registers the handler: from then on the shell holds every close of the window.
  const listen = () => appWindow.onCloseRequested(() => ask())

  return { listen, ask }
}
