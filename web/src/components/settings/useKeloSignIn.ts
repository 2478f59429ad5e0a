import { ref } from 'vue'
import type { MessageApi } from 'naive-ui'
import { errorText } from '../../native/bridge'
import { keloCancelWait, keloRequestLogin, keloWaitAuthorization } from '../../native/commands'
import { openUrl } from '../../native/opener'
import * as appWindow from '../../native/window'
import type { useRunLog } from '../../composables/useRunLog'
import { checkKeloAddress } from '../../services/settingsPage'
import { pageReload, storeSignIn } from './signInStorage'

type RunLog = ReturnType<typeof useRunLog>

// The Kelo sign-in as the page runs it: request, check the address, open it in the
// browser, wait for the native side's answer. One request is current at a time; a wait that
// ends after a cancel or a newer request leaves the newer state alone.
export function useKeloSignIn(runLog: RunLog, message: MessageApi) {
  const waiting = ref(false)
  const requestUuid = ref('')
  let current: object | null = null

  const log = (text: string) => runLog.append('Kelo', text)

  function clearIfCurrent(attempt: object) {
    if (current !== attempt) return
    current = null
    waiting.value = false
    requestUuid.value = ''
  }

  async function start() {
    if (waiting.value) return
    const attempt = {}
    current = attempt
    waiting.value = true
    log('开始发起远程登录请求')
    try {
      const data = await keloRequestLogin()
      log(`获取到 request_uuid=${data.request_uuid}`)
      // Cancelled while the request was on its way: nothing is opened.
      if (current !== attempt) return
      requestUuid.value = data.request_uuid

      const verdict = checkKeloAddress(data.authorization_url)
      if (verdict === 'unparsable') {
        log('授权地址解析失败')
        message.error('授权地址无效，已停止打开')
        clearIfCurrent(attempt)
        return
      }
      if (verdict === 'refused') {
        log(`授权地址校验失败: ${data.authorization_url}`)
        message.error('获取到的授权地址异常，已停止打开。请稍后重试。')
        clearIfCurrent(attempt)
        return
      }

      message.info('请在浏览器中完成授权')
      await openUrl(data.authorization_url)
      log('切换为后端轮询，等待后端返回授权结果')
      const authorization = await keloWaitAuthorization(data.request_uuid)
      if (current !== attempt) {
        log('本次登录已取消，忽略其授权结果')
        return
      }
      log('收到授权明文，准备保存登录状态')
      storeSignIn(authorization)
      message.success('登录成功')
      try {
        await appWindow.show()
        await appWindow.setFocus()
      } catch {
        // the page reloads either way
      }
      log('登录成功，刷新页面以生效')
      clearIfCurrent(attempt)
      pageReload.reload()
    } catch (err) {
      log(`发起登录失败: ${errorText(err)}`)
      clearIfCurrent(attempt)
      message.error('远程登录发起失败')
    }
  }

  // Marks the held request cancelled and goes idle at once; the wait ends on its own.
  async function cancel({ quiet = false } = {}) {
    if (!quiet) log('用户请求取消远程登录')
    const id = requestUuid.value
    current = null
    waiting.value = false
    requestUuid.value = ''
    if (id) await keloCancelWait(id).catch(() => {})
    if (!quiet) message.info('已取消远程登录')
  }

  return { waiting, requestUuid, start, cancel }
}
