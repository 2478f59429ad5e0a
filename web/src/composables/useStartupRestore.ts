import { useMessage } from 'naive-ui'
import type { Router } from 'vue-router'
import { emitEvent } from '../native/commands'
import { useSessionStore } from '../stores/session'
import { localKey } from '../services/storageKeys'

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))
const log = (message: string) => emitEvent('log', { message })

// After a start at login (the native side reloads the page with "autostart=true"), the
// tunnels that were running are started again by the tunnel list. Call in a component's setup.
export function useStartupRestore(router: Router) {
  const message = useMessage()
  const session = useSessionStore()

  async function restore() {
    try {
      const autostart = window.location.search.includes('autostart=true')
      if (autostart) localStorage.setItem(localKey.appStartedByAutostart, 'true')
      else localStorage.removeItem(localKey.appStartedByAutostart)
      if (localStorage.getItem(localKey.autoRestoreTunnels) !== 'true') return

      await log(`应用程序启动，自动恢复隧道功能已启用${autostart ? '，检测到是自启动模式' : '，但不是自启动模式'}`)
      const stored = localStorage.getItem(localKey.tunnelStates)
      if (stored === null) return
      const ids = Object.keys(JSON.parse(stored))
      if (ids.length === 0) return
      if (!autostart) {
        await log('当前不是自启动模式，不会自动恢复隧道')
        return
      }
      await log(`找到${ids.length}个需要恢复的隧道: ${ids.join(', ')}`)
      await log('自启动模式，开始恢复隧道...')
      message.info('正在自启动隧道')
      await sleep(600)
      await log('日志系统已在后台初始化')
      await router.push('/proxylist')
      await sleep(500)
      // The tunnels start with the user's token: wait for the user information, which
      // may take a while right after a login while the network comes up.
      if (!(await session.whenUserInfo())) {
        await log('未能获取用户信息，隧道未恢复')
        return
      }
      await log('正在准备启动隧道...')
      window.dispatchEvent(new CustomEvent('global-restore-tunnels'))
    } catch (err) {
      console.error('自动恢复隧道失败:', err)
    }
  }

  return { restore }
}
