import { reactive, watch } from 'vue'
import { listen, errorText, type Unlisten } from '../native/bridge'
import { useLinkTunnelsStore } from '../stores/linkTunnels'
import { ansiToHtml } from './ansi'
import { escapeHtml } from './escape'

export const GREEN = '#18A058'
export const BLUE = '#2080f0'
export const RED = '#d03050'

const STORAGE_KEY = 'frpcLogs'
const STORED_LINES = 1000
const PRUNE_INTERVAL_MS = 60_000
const SUCCESS = /start.*success|启动.*成功|隧道.*启动成功|success for proxy/i
const REPLACEABLE = /client\/service\.go|启动于配置|连接到节点|start/
const TUNNEL_ID = '(\\d+|link-[A-Za-z0-9_-]+)'
const LEADING_TIME = /^\[\d{1,2}:\d{1,2}:\d{1,2}\]\s*/
const LEADING_TUNNEL = new RegExp(`^\\[(?:<span[^>]*>)?隧道\\s+${TUNNEL_ID}(?:</span>)?\\]`)
const ANY_TUNNEL = new RegExp(`隧道\\s+#?${TUNNEL_ID}`)

// Wraps text that is already escaped.
export const coloured = (colour: string, html: string) =>
  `<span style="color: ${colour}">${html}</span>`

const now = () => new Date().toLocaleTimeString()

type Store = Map<string, string>
type Indices = Map<string, Set<string>>
type LinkTunnels = { linkLaunchedTunnels: Set<string> }

declare global {
  interface Window {
    __globalLogService?: GlobalLogService
    __logSystemInitialized?: boolean
  }
}

export class GlobalLogService {
  readonly MAX_LOGS_PER_TUNNEL = 500
  readonly MAX_LOG_COUNT = 10000

  logStore!: Store
  tunnelLogIndices!: Indices
  activeListeners!: Set<string>
  cleanupFunctions!: Array<() => void>
  initialized = false

  private subscribing!: Map<string, Promise<boolean>>
  private appEventsSubscribed = false
  private linkTunnels?: () => LinkTunnels

  constructor(linkTunnels?: () => LinkTunnels) {
    if (window.__globalLogService) return window.__globalLogService
    this.logStore = reactive(new Map()) as Store
    this.tunnelLogIndices = reactive(new Map([['all', new Set<string>()]])) as Indices
    this.activeListeners = reactive(new Set()) as Set<string>
    this.cleanupFunctions = []
    this.subscribing = new Map()
    this.linkTunnels = linkTunnels
    window.__globalLogService = this
  }

  hashCode(text: string): string {
    let h = 0
    for (let i = 0; i < text.length; i++) h = (Math.imul(31, h) + text.charCodeAt(i)) | 0
    return String(h)
  }

  normalizeLogContent(line: string): string {
    return line.replace(/<span[^>]*>/g, '').replace(/<\/span>/g, '').trim()
  }

  parseLogText(line: string): string | null {
    const rest = line.replace(LEADING_TIME, '')
    if (rest.startsWith('[系统]')) return null
    const lead = LEADING_TUNNEL.exec(rest)
    if (lead) return lead[1]
    const any = ANY_TUNNEL.exec(rest)
    return any ? any[1] : null
  }

  private keyOf(line: string) {
    return this.hashCode(this.normalizeLogContent(line))
  }

  private index(name: string): Set<string> {
    let set = this.tunnelLogIndices.get(name)
    if (!set) {
      this.tunnelLogIndices.set(name, new Set())
      set = this.tunnelLogIndices.get(name)!
    }
    return set
  }

  private file(key: string, line: string) {
    this.logStore.set(key, line)
    this.index('all').add(key)
    const id = this.parseLogText(line)
    if (id) this.index(id).add(key)
  }

  addLog(line: string) {
    const key = this.keyOf(line)
    if (this.logStore.has(key)) {
      if (!(line.includes('隧道') && REPLACEABLE.test(line))) return
      this.logStore.set(key, line)
    } else {
      this.file(key, line)
    }
    this.saveLogsToStorage()
  }

  // `html` must already be markup of the page's own making; outside text goes through escapeHtml.
  private appendSystemHtml(html: string) {
    this.addLog(`[${now()}] [系统] ${html}`)
  }

  appendSystemLog(text: string) {
    // A stored line may not hold a line end: the stored copy is split at them.
    this.appendSystemHtml(escapeHtml(text).replace(/\r?\n/g, '<br>'))
  }

  appendTunnelLog(id: string, output: string) {
    if (SUCCESS.test(output)) {
      window.dispatchEvent(new CustomEvent(`tunnel-${id}-success`, { detail: { message: output } }))
    }
    this.addLog(`[${now()}] [${coloured(BLUE, `隧道 ${escapeHtml(id)}`)}] ${ansiToHtml(output)}`)
  }

  setupTunnelListener(id: unknown): Promise<boolean> {
    if (typeof id !== 'string' || id === '') return Promise.resolve(false)
    const name = `frpc-log-${id}`
    if (this.activeListeners.has(name)) return Promise.resolve(true)
    const running = this.subscribing.get(id)
    if (running) return running
    const attempt = this.subscribe(id, name).finally(() => this.subscribing.delete(id))
    this.subscribing.set(id, attempt)
    return attempt
  }

  private async subscribe(id: string, name: string): Promise<boolean> {
    const safeId = escapeHtml(id)
    try {
      const unlisten = await listen<{ message?: unknown }>(name, (e) => {
        const message = e.payload && (e.payload as any).message
        if (typeof message === 'string') this.appendTunnelLog(id, message)
      })
      this.activeListeners.add(name)
      this.cleanupFunctions.push(unlisten)
      this.appendSystemHtml(coloured(GREEN, `隧道 ${safeId} 日志监听器已设置`))
      this.index(id)
      return true
    } catch (err) {
      this.appendSystemHtml(coloured(RED, `设置隧道 ${safeId} 日志监听器失败: ${escapeHtml(errorText(err))}`))
      return false
    }
  }

  private async onTunnelEvent(payload: any) {
    if (!payload || typeof payload !== 'object') return
    const id = payload.tunnelId === undefined || payload.tunnelId === null ? '' : String(payload.tunnelId)
    const name = payload.tunnelName ? String(payload.tunnelName) : ''
    const label = (before: string, after = '') =>
      escapeHtml([before, `#${id}`, name, after].filter((p) => p !== '').join(' '))
    switch (payload.type) {
      case 'prepare':
        await this.setupTunnelListener(id)
        this.appendSystemHtml(coloured(BLUE, label('准备启动隧道')))
        break
      case 'start':
        await this.setupTunnelListener(id)
        this.appendSystemHtml(coloured(BLUE, label('开始启动隧道')))
        break
      case 'stop':
        this.appendSystemHtml(coloured(BLUE, label('停止隧道')))
        break
      case 'error':
        this.appendSystemHtml(coloured(RED, label('隧道', '发生错误')))
        break
    }
  }

  async initialize(): Promise<boolean> {
    if (this.initialized) return true
    this.loadLogsAndRebuildIndices()
    if (!window.__logSystemInitialized) {
      window.__logSystemInitialized = true
      this.appendSystemHtml(coloured(GREEN, '日志系统已启动'))
    }
    try {
      // A retry after a failed start must not hear every line twice.
      if (!this.appEventsSubscribed) {
        this.cleanupFunctions.push(
          await listen<{ message?: unknown }>('log', (e) => {
            const message = e.payload && (e.payload as any).message
            if (message !== undefined && message !== null) this.appendSystemLog(String(message))
          }),
        )
        this.cleanupFunctions.push(
          await listen('tunnel-event', (e) => {
            this.onTunnelEvent(e.payload).catch((err) => console.error('处理隧道事件失败:', err))
          }),
        )
        this.appEventsSubscribed = true
      }

      const states = localStorage.getItem('tunnelStates')
      if (states) {
        const parsed = JSON.parse(states)
        if (parsed && typeof parsed === 'object') {
          for (const id of Object.keys(parsed)) await this.setupTunnelListener(id)
        }
      }

      const links = (this.linkTunnels ?? useLinkTunnelsStore)()
      const stopWatch = watch(
        () => [...links.linkLaunchedTunnels],
        async (ids) => {
          if (ids.length === 0) return
          this.appendSystemHtml(coloured(BLUE, `检测到 ${ids.length} 个快速启动隧道`))
          for (const id of ids) {
            if (await this.setupTunnelListener(id)) {
              this.appendSystemHtml(coloured(GREEN, `快速启动隧道 ${escapeHtml(id)} 监听器设置成功`))
            }
          }
        },
        { immediate: true },
      )
      this.cleanupFunctions.push(stopWatch)

      const timer = setInterval(() => this.pruneLogsIfNeeded(), PRUNE_INTERVAL_MS)
      this.cleanupFunctions.push(() => clearInterval(timer))

      const onSetup = (e: Event) => {
        const detail = (e as CustomEvent).detail
        const id = detail && detail.tunnelId !== undefined ? String(detail.tunnelId) : ''
        this.setupTunnelListener(id)
      }
      window.addEventListener('setup-tunnel-listener', onSetup)
      this.cleanupFunctions.push(() => window.removeEventListener('setup-tunnel-listener', onSetup))

      this.initialized = true
      return true
    } catch (err) {
      this.appendSystemLog(`设置日志监听器失败: ${errorText(err)}`)
      return false
    }
  }

  getLogStore() {
    return this.logStore
  }

  getTunnelLogIndices() {
    return this.tunnelLogIndices
  }

  private resetIndices() {
    this.tunnelLogIndices.clear()
    this.tunnelLogIndices.set('all', new Set())
  }

  loadLogsAndRebuildIndices() {
    this.logStore.clear()
    this.resetIndices()
    let stored: string | null = null
    try {
      stored = localStorage.getItem(STORAGE_KEY)
    } catch (err) {
      console.error('读取日志失败:', err)
    }
    if (!stored) return
    for (const line of stored.split('\n')) {
      if (line.trim() === '') continue
      const key = this.keyOf(line)
      if (!this.logStore.has(key)) this.file(key, line)
    }
  }

  clearLogs() {
    this.logStore.clear()
    this.resetIndices()
    try {
      localStorage.removeItem(STORAGE_KEY)
      const doomed: string[] = []
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i)
        if (k && k.startsWith('tunnel_listener_set_')) doomed.push(k)
      }
      doomed.forEach((k) => localStorage.removeItem(k))
    } catch (err) {
      console.error('清除日志失败:', err)
    }
  }

  pruneLogsIfNeeded() {
    if (this.logStore.size <= this.MAX_LOG_COUNT) return
    for (const [name, keys] of [...this.tunnelLogIndices]) {
      if (keys.size > this.MAX_LOGS_PER_TUNNEL) {
        this.tunnelLogIndices.set(name, new Set([...keys].slice(-this.MAX_LOGS_PER_TUNNEL)))
      }
    }
    const listed = new Set<string>()
    for (const keys of this.tunnelLogIndices.values()) for (const k of keys) listed.add(k)
    for (const key of [...this.logStore.keys()]) if (!listed.has(key)) this.logStore.delete(key)
    this.saveLogsToStorage()
  }

  saveLogsToStorage() {
    const lines = [...this.logStore.values()].slice(-STORED_LINES)
    try {
      localStorage.setItem(STORAGE_KEY, lines.join('\n'))
    } catch {
      try {
        localStorage.setItem(STORAGE_KEY, lines.slice(-Math.ceil(lines.length / 2)).join('\n'))
      } catch {
        // Storage still full: the next save tries again.
      }
    }
  }

  // Ends every subscription and the pruning timer (page unload, tests).
  dispose() {
    for (const fn of this.cleanupFunctions.splice(0)) {
      try {
        fn()
      } catch (err) {
        console.error('清理日志服务失败:', err)
      }
    }
    this.activeListeners.clear()
    this.initialized = false
    this.appEventsSubscribed = false
  }
}

export function useGlobalLogService(): GlobalLogService {
  return window.__globalLogService ?? new GlobalLogService()
}
