import { h } from 'vue'
import { NButton, useDialog, useMessage, useNotification } from 'naive-ui'
import type { Router } from 'vue-router'
import { errorText, listen, type Unlisten } from '../native/bridge'
import { emitEvent } from '../native/commands'
import { getCurrent, onOpenUrl } from '../native/deepLink'
import * as appWindow from '../native/window'
import { useClipboard } from './useClipboard'
import {
  browserSignInStarted,
  clearBrowserSignIn,
  isHandledStartLink,
  isProcessedUrl,
  parseDeepLink,
  readQuickStart,
  rememberProcessedUrl,
  rememberStartLink,
  type DeepLink,
  type QuickStartRequest,
} from '../services/deepLinks'
import { ensureNotificationPermission, notifyDesktop } from '../services/desktopNotification'
import { escapeMarkup } from '../services/escape'
import { FEEDBACK_WARNING, raceQuickStart, type StartOutcome } from '../services/tunnelStart'
import { turnQueue, type EndTurn } from '../services/turnQueue'
import { useLinkTunnelsStore } from '../stores/linkTunnels'

// Notification servers read the body as markup and show the title as it is.
const toDesktop = (title: string, body: string) => notifyDesktop(title, escapeMarkup(body), true)

// Links that need a confirmation while another one is asked wait here; a burst beyond it is
// dropped.
export const LINK_QUEUE_MAX = 5

async function bringToFront() {
  try {
    await appWindow.show()
    await appWindow.setFocus()
  } catch (err) {
    console.error('显示窗口失败:', err)
  }
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

// `pelimor://` links from the first start, from the running instance and from a second
// start: sign-in codes and quick starts of tunnels. Call in a component's setup.
export function useDeepLinks(router: Router) {
  const message = useMessage()
  const notification = useNotification()
  const dialog = useDialog()
  const { copy } = useClipboard()
  const linkTunnels = useLinkTunnelsStore()
  const underWay = new Set<string>()
  const confirmations = turnQueue(LINK_QUEUE_MAX)

  // Resolves true only for the positive button; Esc, a click beside it or its close icon
  // count as no.
  function confirm(options: { title: string; content: () => unknown; positiveText: string }): Promise<boolean> {
    return new Promise((resolve) => {
      dialog.warning({
        ...options,
        content: options.content as () => any,
        negativeText: '取消',
        closable: true,
        maskClosable: true,
        closeOnEsc: true,
        onPositiveClick: () => resolve(true),
        onNegativeClick: () => resolve(false),
        onClose: () => resolve(false),
        onEsc: () => resolve(false),
        onMaskClick: () => resolve(false),
        onAfterLeave: () => resolve(false),
      })
    })
  }

  async function login(link: DeepLink, asked: EndTurn) {
    const code = link.params.get('code')
    if (!code) {
      message.error('登录失败：未获取到 token')
      return
    }
    if (!browserSignInStarted()) {
      const yes = await confirm({
        title: '确认登录',
        content: () =>
          h('div', [
            h('p', '收到一个登录链接，但本启动器当前没有发起登录。'),
            h('p', '只有在您刚刚通过浏览器登录 Pelimor 时才应继续，否则您可能会登录到他人的账号。'),
          ]),
        positiveText: '登录',
      })
      asked()
      if (!yes) return
    }
    clearBrowserSignIn()
    message.success('获取到登录码')
    await router.push({ path: '/oauth_callback', query: { code } })
    rememberProcessedUrl(link.text)
  }

  function confirmQuickStart(req: QuickStartRequest) {
    return confirm({
      title: '快速启动隧道',
      content: () =>
        h('div', { 'data-test': 'quick-start-confirm' }, [
          h('p', '一个链接请求在本机启动以下隧道：'),
          h('p', [h('strong', `#${req.proxy} ${req.name}`)]),
          h('p', `公网地址：${req.remote}`),
          h('p', '启动后，本机上的本地服务将通过该地址对外公开。请仅在您信任此链接来源时继续。'),
        ]),
      positiveText: '启动',
    })
  }

  function succeeded(req: QuickStartRequest) {
    const title = `隧道 #${req.proxy} ${req.name} 启动成功`
    notification.success({
      title,
      content: `隧道启动成功！连接地址: ${req.remote}`,
      duration: 5000,
      action: () => h(NButton, { size: 'small', onClick: () => copy(req.remote) }, { default: () => '复制链接地址' }),
    })
    toDesktop(title, `请使用链接地址：${req.remote}`)
    linkTunnels.addLinkTunnel(req.proxy)
    message.success('通过快速启动隧道成功')
    sleep(1000).then(() => message.info('您通过快速启动启动了一条隧道，您可在网页版或日志中查看链接地址与启动状态'))
  }

  function failed(req: QuickStartRequest, outcome: StartOutcome) {
    if (outcome.timedOut) message.warning(FEEDBACK_WARNING)
    const title = `隧道 #${req.proxy} ${req.name} 启动失败`
    notification.error({ title, content: outcome.message, duration: 5000 })
    toDesktop(title, outcome.message)
    message.error(`启动隧道失败: ${outcome.message}`)
  }

  async function quickStart(req: QuickStartRequest | null, asked: EndTurn) {
    if (!req) {
      await toDesktop('快速启动链接格式错误', '请检查链接格式是否正确')
      return
    }
    const yes = await confirmQuickStart(req)
    asked()
    if (!yes) return
    try {
      await emitEvent('tunnel-event', { type: 'start', tunnelId: req.proxy, tunnelName: req.name })
      const outcome = await raceQuickStart(req.proxy, req.user)
      await ensureNotificationPermission()
      if (outcome.ok) succeeded(req)
      else failed(req, outcome)
    } catch (err) {
      const text = errorText(err)
      emitEvent('tunnel-event', { type: 'error', tunnelId: req.proxy, tunnelName: req.name }).catch((e) =>
        console.error('发送隧道事件失败:', e),
      )
      toDesktop(`隧道 #${req.proxy} 启动失败`, text)
      message.error(`启动隧道失败: ${text}`)
    }
  }

  async function handleDeepLink(text: string, ofRun = false) {
    const link = parseDeepLink(text)
    if (!link) return
    if (link.action === 'login' && isProcessedUrl(text)) return
    if (link.action === 'start_proxy' && ofRun && isHandledStartLink(text)) return
    const req = link.action === 'start_proxy' ? readQuickStart(link.params) : null
    // A link for a tunnel whose quick start is under way (asked, waiting to be asked or
    // starting) is the same request again.
    if (req && underWay.has(req.proxy)) return
    // A sign-in code may be asked about too: it waits its turn either way.
    const asks = req !== null || (link.action === 'login' && !!link.params.get('code'))
    const turn = asks ? confirmations.take() : Promise.resolve<EndTurn>(() => {})
    if (!turn) {
      console.warn(`待确认的链接过多，已丢弃: pelimor://${link.action}${req ? ` #${req.proxy}` : ''}`)
      return
    }
    // Marked before anything waits, so that the same link arriving twice close together
    // is taken once.
    if (link.action === 'login') rememberProcessedUrl(text)
    else if (link.action === 'start_proxy') rememberStartLink(text)
    if (req) underWay.add(req.proxy)
    let endTurn: EndTurn = () => {}
    try {
      endTurn = await turn
      await bringToFront()
      if (link.action === 'login') await login(link, endTurn)
      else if (link.action === 'start_proxy') await quickStart(req, endTurn)
      else message.error('错误:未知链接操作')
    } finally {
      endTurn()
      if (req) underWay.delete(req.proxy)
    }
  }

  const handle = (text: string, ofRun = false) => {
    handleDeepLink(text, ofRun).catch((err) => console.error('处理链接失败:', err))
  }

  // The run's links, then the subscriptions, each handed to `keep`; a refusal ends the
  // sequence with an error.
  async function start(keep: (unlisten: Unlisten) => void) {
    const current = await getCurrent()
    if (current && current.length > 0) handle(current[0], true)
    keep(await onOpenUrl((urls) => urls.length > 0 && handle(urls[0])))
    keep(
      await listen('second-instance', (e) => {
        if (!Array.isArray(e.payload)) return
        for (const arg of e.payload) if (typeof arg === 'string' && arg.startsWith('pelimor://')) handle(arg)
      }),
    )
  }

  return { start, handleDeepLink }
}
