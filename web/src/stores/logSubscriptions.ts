// What feeds the page's log: the "log" and "tunnel-event" events, each tunnel's output, the
// quick-start set, the page event "setup-tunnel-listener" and the pruning timer. They last
// until `endSubscriptions` (page unload, tests); a tunnel's output, once subscribed, stays.
import { watch } from 'vue'
import { listen, errorText } from '../native/bridge'
import { escapeHtml } from '../services/escape'
import { BLUE, GREEN, RED, coloured } from '../services/logLines'
import { localKey } from '../services/storageKeys'
import { useLinkTunnelsStore } from './linkTunnels'

const PRUNE_INTERVAL_MS = 60_000

export interface Subscriptions {
  cleanupFunctions: Array<() => void>
  subscribing: Map<string, Promise<boolean>>
  appEventsSubscribed: boolean
}

export const noSubscriptions = (): Subscriptions => ({
  cleanupFunctions: [],
  subscribing: new Map(),
  appEventsSubscribed: false,
})

// The log store, as its subscriptions use it.
export interface SubscribedLog {
  subscriptions: Subscriptions
  activeListeners: Set<string>
  appendSystemHtml(html: string): void
  appendSystemLog(text: string): void
  index(name: string): Set<string>
  pruneLogsIfNeeded(): void
  setupTunnelListener(id: unknown): Promise<boolean>
}

// Files one output line of the tunnel; called as a plain function for every line of a delivery.
export type FileOutput = (id: string, output: string) => void

// One subscription per tunnel, also when a second request comes while the first is made.
export function subscribeTunnel(log: SubscribedLog, id: unknown, fileOutput: FileOutput): Promise<boolean> {
  if (typeof id !== 'string' || id === '') return Promise.resolve(false)
  const name: `frpc-log-${string}` = `frpc-log-${id}`
  if (log.activeListeners.has(name)) return Promise.resolve(true)
  const { subscribing } = log.subscriptions
  const running = subscribing.get(id)
  if (running) return running
  const attempt = subscribe(log, id, name, fileOutput).finally(() => subscribing.delete(id))
  subscribing.set(id, attempt)
  return attempt
}

async function subscribe(
  log: SubscribedLog,
  id: string,
  name: `frpc-log-${string}`,
  fileOutput: FileOutput,
): Promise<boolean> {
  const safeId = escapeHtml(id)
  try {
    const unlisten = await listen(name, (e) => {
      const message = e.payload && (e.payload as any).message
      if (typeof message === 'string') fileOutput(id, message)
    })
    log.activeListeners.add(name)
    log.subscriptions.cleanupFunctions.push(unlisten)
    log.appendSystemHtml(coloured(GREEN, `隧道 ${safeId} 日志监听器已设置`))
    log.index(id)
    return true
  } catch (err) {
    log.appendSystemHtml(coloured(RED, `设置隧道 ${safeId} 日志监听器失败: ${escapeHtml(errorText(err))}`))
    return false
  }
}

async function onTunnelEvent(log: SubscribedLog, payload: any) {
  if (!payload || typeof payload !== 'object') return
  const id = payload.tunnelId === undefined || payload.tunnelId === null ? '' : String(payload.tunnelId)
  const name = payload.tunnelName ? String(payload.tunnelName) : ''
  const label = (before: string, after = '') =>
    escapeHtml([before, `#${id}`, name, after].filter((p) => p !== '').join(' '))
  switch (payload.type) {
    case 'prepare':
      await log.setupTunnelListener(id)
      log.appendSystemHtml(coloured(BLUE, label('准备启动隧道')))
      break
    case 'start':
      await log.setupTunnelListener(id)
      log.appendSystemHtml(coloured(BLUE, label('开始启动隧道')))
      break
    case 'stop':
      log.appendSystemHtml(coloured(BLUE, label('停止隧道')))
      break
    case 'error':
      log.appendSystemHtml(coloured(RED, label('隧道', '发生错误')))
      break
  }
}

// Answers whether every subscription is in place; a refusal is written to the log.
export async function subscribeLog(log: SubscribedLog): Promise<boolean> {
  const subscriptions = log.subscriptions
  try {
    // A retry after a failed start must not hear every line twice.
    if (!subscriptions.appEventsSubscribed) {
      subscriptions.cleanupFunctions.push(
        await listen('log', (e) => {
          const message = e.payload && (e.payload as any).message
          if (message !== undefined && message !== null) log.appendSystemLog(String(message))
        }),
      )
      subscriptions.cleanupFunctions.push(
        await listen('tunnel-event', (e) => {
          onTunnelEvent(log, e.payload).catch((err) => console.error('处理隧道事件失败:', err))
        }),
      )
      subscriptions.appEventsSubscribed = true
    }

    const states = localStorage.getItem(localKey.tunnelStates)
    if (states) {
      const parsed = JSON.parse(states)
      if (parsed && typeof parsed === 'object') {
        for (const id of Object.keys(parsed)) await log.setupTunnelListener(id)
      }
    }

    const links = useLinkTunnelsStore()
    const stopWatch = watch(
      () => [...links.linkLaunchedTunnels],
      async (ids) => {
        if (ids.length === 0) return
        log.appendSystemHtml(coloured(BLUE, `检测到 ${ids.length} 个快速启动隧道`))
        for (const id of ids) {
          if (await log.setupTunnelListener(id)) {
            log.appendSystemHtml(coloured(GREEN, `快速启动隧道 ${escapeHtml(id)} 监听器设置成功`))
          }
        }
      },
      { immediate: true },
    )
    subscriptions.cleanupFunctions.push(stopWatch)

    const timer = setInterval(() => log.pruneLogsIfNeeded(), PRUNE_INTERVAL_MS)
    subscriptions.cleanupFunctions.push(() => clearInterval(timer))

    const onSetup = (e: Event) => {
      const detail = (e as CustomEvent).detail
      const id = detail && detail.tunnelId !== undefined ? String(detail.tunnelId) : ''
      log.setupTunnelListener(id)
    }
    window.addEventListener('setup-tunnel-listener', onSetup)
    subscriptions.cleanupFunctions.push(() => window.removeEventListener('setup-tunnel-listener', onSetup))
    return true
  } catch (err) {
    log.appendSystemLog(`设置日志监听器失败: ${errorText(err)}`)
    return false
  }
}

export function endSubscriptions(log: SubscribedLog) {
  for (const fn of log.subscriptions.cleanupFunctions.splice(0)) {
    try {
      fn()
    } catch (err) {
      console.error('清理日志服务失败:', err)
    }
  }
  log.activeListeners.clear()
  log.subscriptions.appEventsSubscribed = false
}
