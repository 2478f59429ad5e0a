import { h, ref } from 'vue'
import { NInput, type DialogApi, type MessageApi } from 'naive-ui'
import { errorText, listen, type Unlisten } from '../../native/bridge'
import { oauthCallback, startLocalOauthServer } from '../../native/commands'
import { onOpenUrl } from '../../native/deepLink'
import { openUrl } from '../../native/opener'
import { createWebviewWindow } from '../../native/webview'
import * as appWindow from '../../native/window'
import { markBrowserSignInStarted } from '../../services/deepLinks'
import { endpoint } from '../../services/deployment'
import { isAllowedSignInAddress } from '../../services/settingsPage'
import { fetchWithTimeout } from '../../services/timedFetch'
import { pageReload, storeSignIn } from './signInStorage'

export const SIGN_IN_WINDOW = 'oauth-login'

const windowTarget = { label: SIGN_IN_WINDOW }

async function signInWindowOpen(): Promise<boolean> {
  try {
    return (await appWindow.getAllWindows()).includes(SIGN_IN_WINDOW)
  } catch {
    return false
  }
}

const closeSignInWindow = () => appWindow.close(windowTarget).catch(() => {})

// The code of a link or callback address, or "" when it has none.
function codeOf(address: string): string {
  try {
    return new URL(address).searchParams.get('code') ?? ''
  } catch {
    return ''
  }
}

// The identity provider's browser sign-in in its own window. The code that reaches the local
// callback server is redeemed by the native side alone, which reports the outcome as
// "oauth-auth"; the page redeems only codes brought by an opened link.
export function useBrowserSignIn(message: MessageApi, dialog: DialogApi) {
  const busy = ref(false)
  let endAttempt: (() => void) | null = null
  let finished = false

  function finish(authorization: string) {
    if (finished) return
    finished = true
    endAttempt?.()
    storeSignIn(authorization)
    message.success('登录成功')
    closeSignInWindow()
    pageReload.reload()
  }

  async function redeem(code: string, callbackUrl: string) {
    message.loading('正在完成授权...', { duration: 1500 })
    try {
      const answer = await oauthCallback(code, callbackUrl)
      const authorization = answer.flag ? answer.authorization || answer.data : ''
      if (!authorization) {
        message.error('登录失败：未获得授权信息')
        return
      }
      finish(authorization)
    } catch {
      message.error('登录失败，请稍后重试')
      closeSignInWindow()
    }
  }

  // Listens for the three signals of one attempt; answers the function that ends them all.
  async function listenForSignIn(callbackUrl: string): Promise<() => void> {
    const stops: Unlisten[] = []
    const stopAll = () => stops.splice(0).forEach((s) => s())
    let codeSeen = false
    try {
      let stopCode: Unlisten = () => {}
      stopCode = await listen('oauth-code', ({ payload }) => {
        if (!payload || typeof payload.url !== 'string' || !payload.url.startsWith(callbackUrl)) return
        const code = payload.code || codeOf(payload.url)
        if (!code) return
        stopCode()
        codeSeen = true
        message.loading('正在完成授权...', { duration: 1500 })
      })
      stops.push(stopCode)
      stops.push(
        await onOpenUrl((urls) => {
          for (const url of urls) {
            if (!url.startsWith('pelimor://oauth_callback')) continue
            const code = codeOf(url)
            if (code) redeem(code, callbackUrl)
          }
        }),
      )
      stops.push(
        await listen('oauth-auth', ({ payload }) => {
          if (payload?.flag === true && 'authorization' in payload && payload.authorization) {
            finish(payload.authorization)
          } else if (codeSeen) {
            // This attempt's own callback could not be redeemed.
            codeSeen = false
            message.error('登录失败，请稍后重试')
            closeSignInWindow()
          }
        }),
      )
    } catch (err) {
      stopAll()
      throw err
    }
    return stopAll
  }

  // Resolves true once the shell reports the window made, false when it reports a failure.
  async function openSignInWindow(address: string): Promise<boolean> {
    let settle: (made: boolean) => void = () => {}
    const reported = new Promise<boolean>((r) => (settle = r))
    const stops: Unlisten[] = []
    try {
      stops.push(
        await listen('webview://created', ({ payload }) => {
          if (payload?.label === SIGN_IN_WINDOW) settle(true)
        }),
      )
      stops.push(
        await listen('webview://error', ({ payload }) => {
          if (payload?.label === SIGN_IN_WINDOW) settle(false)
        }),
      )
      await createWebviewWindow({
        label: SIGN_IN_WINDOW,
        url: address,
        title: 'SolvaneID 登录',
        width: 520,
        height: 720,
        resizable: true,
        decorations: true,
        center: true,
      })
      return await reported
    } finally {
      stops.forEach((s) => s())
    }
  }

  function showManualDialog(address: string) {
    message.error('无法打开登录页面，请手动复制链接进行登录')
    dialog.info({
      title: '手动登录',
      content: () =>
        h('div', { 'data-test': 'manual-sign-in' }, [
          h('p', { style: 'margin: 0 0 12px' }, '请复制以下链接在浏览器中打开完成登录:'),
          h(NInput, {
            value: address,
            readonly: true,
            onFocus: (e: FocusEvent) => (e.target as HTMLInputElement | null)?.select(),
          }),
        ]),
      positiveText: '确定',
    })
  }

  async function signInAddress(callbackUrl: string): Promise<string | null> {
    const query = `redirect_url=${encodeURIComponent(callbackUrl)}`
    const res = await fetchWithTimeout(`${endpoint('public_api')}/oauth2/login?${query}`)
    const body = await res.json()
    if (!body || body.flag !== true) {
      message.error(`无法获取登录URL: ${body?.msg || '未知错误'}`)
      return null
    }
    return typeof body.data === 'string' ? body.data : ''
  }

  async function start() {
    if (busy.value) return
    busy.value = true
    try {
      // An open sign-in window is only brought forward: no second server, no second window.
      if (await signInWindowOpen()) {
        await appWindow.setFocus(windowTarget).catch(() => {})
        return
      }
      message.loading('正在准备登录...', { duration: 2000 })
      let callbackUrl: string
      let address: string | null
      try {
        callbackUrl = `${await startLocalOauthServer()}/oauth_callback`
        // From here its code may come back as a pelimor://login link, taken without asking.
        markBrowserSignInStarted()
        address = await signInAddress(callbackUrl)
      } catch (err) {
        message.error(`请求登录URL时发生错误: ${errorText(err) || '未知错误'}`)
        return
      }
      if (address === null) return
      if (!isAllowedSignInAddress(address)) {
        message.error('登录地址不属于登录服务，已拒绝打开')
        return
      }
      if (await signInWindowOpen()) {
        await appWindow.setFocus(windowTarget).catch(() => {})
        return
      }

      endAttempt?.()
      endAttempt = null
      try {
        endAttempt = await listenForSignIn(callbackUrl)
        const made = await openSignInWindow(address)
        if (made) message.success('已打开登录窗口')
        else message.error('创建登录窗口失败')
      } catch (err) {
        console.error('打开登录窗口失败:', err)
        try {
          await openUrl(address)
        } catch {
          showManualDialog(address)
        }
      }
    } finally {
      busy.value = false
    }
  }

  return { busy, start }
}
