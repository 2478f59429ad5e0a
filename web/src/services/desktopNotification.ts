import { isPermissionGranted, requestPermission, sendNotification } from '../native/notification'

// Asks for the permission when it is not granted; only the answer "granted" counts, and a
// failure counts as not allowed.
export async function ensureNotificationPermission(): Promise<boolean> {
  try {
    if (await isPermissionGranted()) return true
    return (await requestPermission()) === 'granted'
  } catch (err) {
    console.error('请求通知权限失败:', err)
    return false
  }
}

// Shows a desktop notification when allowed (with `ask`, asking first when it is not); a
// failure goes to the console only.
export async function notifyDesktop(title: string, body = '', ask = false): Promise<void> {
  try {
    if (!(await (ask ? ensureNotificationPermission() : isPermissionGranted()))) return
    await sendNotification({ title, body })
  } catch (err) {
    console.error('发送桌面通知失败:', err)
  }
}
