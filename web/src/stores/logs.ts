import { defineStore } from 'pinia'
import { markRaw, toRaw, watch } from 'vue'
import { listen, errorText } from '../native/bridge'
import { useLinkTunnelsStore } from './linkTunnels'
import { escapeHtml } from '../services/escape'
import {
  BLUE,
  GREEN,
  MAX_LOG_COUNT,
  MAX_LOGS_PER_TUNNEL,
  RED,
  coloured,
  hashCode,
  isSuccessOutput,
  lineKey,
  normalizeLogContent,
  parseLogText,
  replacesRepeat,
  systemLine,
  systemTextLine,
  tunnelEntry,
} from '../services/logLines'
import { TUNNEL_LISTENER_MARK, localKey } from '../services/storageKeys'

const STORED_LINES = 1000
const PRUNE_INTERVAL_MS = 60_000
// The store is pruned at once when it holds this many lines, between the minute's checks.
export const PRUNE_AT_ONCE = 2 * MAX_LOG_COUNT

// Work in flight and the page-long subscriptions; not state anyone shows.
interface Wiring {
  cleanupFunctions: Array<() => void>
  subscribing: Map<string, Promise<boolean>>
  appEventsSubscribed: boolean
  // Saves asked for while a delivery batch is being filed, written once when its task ends.
  savesHeld: boolean
  savePending: boolean
  // Keys of the newest lines, oldest first, as the store held them when it had `tailSize`
  // lines: the stored copy is made from them instead of walking the whole store.
  tail: string[] | null
  tailSize: number
}

// What filing a line touches; the store's own fields.
interface Filing {
  logStore: Map<string, string>
  tunnelLogIndices: Map<string, Set<string>>
  wiring: Wiring
  writeStoredCopy(): void
  pruneLogsIfNeeded(): void
}

declare global {
  interface Window {
    __globalLogService?: GlobalLogService
    // The line "日志系统已启动" was written in this page.
    __logSystemInitialized?: boolean
  }
}

function lastKeys(map: Map<string, string>, count: number): string[] {
  const skip = map.size - count
  if (skip <= 0) return Array.from(map.keys())
  const keys: string[] = []
  let i = 0
  for (const key of map.keys()) if (i++ >= skip) keys.push(key)
  return keys
}

// The newest `STORED_LINES` lines in store order.
function storedLines(wiring: Wiring, store: Map<string, string>): string[] {
  if (!wiring.tail || wiring.tailSize !== store.size) {
    wiring.tail = lastKeys(store, STORED_LINES)
    wiring.tailSize = store.size
  }
  const keys = wiring.tail.length > STORED_LINES ? wiring.tail.slice(-STORED_LINES) : wiring.tail
  const lines: string[] = []
  for (const key of keys) {
    const line = store.get(key)
    if (line === undefined) {
      wiring.tail = null
      return storedLines(wiring, store)
    }
    lines.push(line)
  }
  return lines
}

function noteAdded(wiring: Wiring, store: Map<string, string>, key: string) {
  const tail = wiring.tail
  if (!tail || wiring.tailSize !== store.size - 1) {
    wiring.tail = null
    return
  }
  tail.push(key)
  if (tail.length > 2 * STORED_LINES) wiring.tail = tail.slice(-STORED_LINES)
  wiring.tailSize = store.size
}

function indexOf(filing: Filing, name: string): Set<string> {
  const indices = filing.tunnelLogIndices
  let keys = indices.get(name)
  if (!keys) {
    indices.set(name, new Set())
    keys = indices.get(name)!
  }
  return keys
}

// Files a new line under its key; `tunnel` undefined: found from the line.
function fileNew(filing: Filing, key: string, line: string, tunnel?: string | null) {
  filing.logStore.set(key, line)
  indexOf(filing, 'all').add(key)
  const id = tunnel === undefined ? parseLogText(line) : tunnel
  if (id) indexOf(filing, id).add(key)
  noteAdded(filing.wiring, toRaw(filing.logStore), key)
  // A flood of output must not wait for the minute's pruning: a client that writes tens of
  // thousands of lines a second would fill the page's memory before it.
  if (toRaw(filing.logStore).size > PRUNE_AT_ONCE) filing.pruneLogsIfNeeded()
}

// Answers whether the store changed: a new line, or a repeat that replaces the kept one.
function fileLine(filing: Filing, key: string, line: string, tunnel?: string | null): boolean {
  if (toRaw(filing.logStore).has(key)) {
    if (!replacesRepeat(line)) return false
    filing.logStore.set(key, line)
    return true
  }
  fileNew(filing, key, line, tunnel)
  return true
}

// One output line of a tunnel's client. The subscriptions call it as a plain function: a
// flood delivers thousands of lines a batch, and an action's bookkeeping per call would cost
// about as much as filing the line.
function appendTunnelOutput(filing: Filing, id: string, output: string) {
  if (isSuccessOutput(output)) {
    window.dispatchEvent(new CustomEvent(`tunnel-${id}-success`, { detail: { message: output } }))
  }
  const entry = tunnelEntry(id, output)
  if (fileLine(filing, entry.key, entry.line, entry.tunnel)) save(filing)
}

function holdSaves(filing: Filing) {
  const wiring = filing.wiring
  if (wiring.savesHeld) return
  wiring.savesHeld = true
  queueMicrotask(() => {
    wiring.savesHeld = false
    if (wiring.savePending) filing.writeStoredCopy()
  })
}

function save(filing: Filing) {
  if (filing.wiring.savesHeld) filing.wiring.savePending = true
  else filing.writeStoredCopy()
}

// The page's log: every kept line by key, the indices "all" and one per tunnel, and the
// subscriptions that feed them. One per page (per Pinia instance).
export const useLogsStore = defineStore('logs', {
  state: () => ({
    logStore: new Map<string, string>(),
    tunnelLogIndices: new Map<string, Set<string>>([['all', new Set<string>()]]),
    activeListeners: new Set<string>(),
    initialized: false,
    wiring: markRaw<Wiring>({
      cleanupFunctions: [],
      subscribing: new Map(),
      appEventsSubscribed: false,
      savesHeld: false,
      savePending: false,
      tail: null,
      tailSize: 0,
    }),
  }),

  getters: {
    MAX_LOGS_PER_TUNNEL: () => MAX_LOGS_PER_TUNNEL,
    MAX_LOG_COUNT: () => MAX_LOG_COUNT,
    cleanupFunctions: (state) => state.wiring.cleanupFunctions,
  },

  actions: {
    hashCode,
    normalizeLogContent,
    parseLogText,

    index(name: string): Set<string> {
      return indexOf(this, name)
    },

    file(key: string, line: string) {
      fileNew(this, key, line)
    },

    addLog(line: string) {
      if (fileLine(this, lineKey(line), line)) this.saveLogsToStorage()
    },

    appendSystemHtml(html: string) {
      this.addLog(systemLine(html))
    },

    appendSystemLog(text: string) {
      this.addLog(systemTextLine(text))
    },

    appendTunnelLog(id: string, output: string) {
      appendTunnelOutput(this, id, output)
    },

    setupTunnelListener(id: unknown): Promise<boolean> {
      if (typeof id !== 'string' || id === '') return Promise.resolve(false)
      const name: `frpc-log-${string}` = `frpc-log-${id}`
      if (this.activeListeners.has(name)) return Promise.resolve(true)
      const { subscribing } = this.wiring
      const running = subscribing.get(id)
      if (running) return running
      const attempt = this.subscribe(id, name).finally(() => subscribing.delete(id))
      subscribing.set(id, attempt)
      return attempt
    },

    async subscribe(id: string, name: `frpc-log-${string}`): Promise<boolean> {
      const safeId = escapeHtml(id)
      try {
        const unlisten = await listen(name, (e) => {
          const message = e.payload && (e.payload as any).message
          if (typeof message === 'string') {
            holdSaves(this)
            appendTunnelOutput(this, id, message)
          }
        })
        this.activeListeners.add(name)
        this.wiring.cleanupFunctions.push(unlisten)
        this.appendSystemHtml(coloured(GREEN, `隧道 ${safeId} 日志监听器已设置`))
        this.index(id)
        return true
      } catch (err) {
        this.appendSystemHtml(coloured(RED, `设置隧道 ${safeId} 日志监听器失败: ${escapeHtml(errorText(err))}`))
        return false
      }
    },

    async onTunnelEvent(payload: any) {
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
    },

    async initialize(): Promise<boolean> {
      if (this.initialized) return true
      window.__globalLogService = this
      const wiring = this.wiring
      this.loadLogsAndRebuildIndices()
      if (!window.__logSystemInitialized) {
        window.__logSystemInitialized = true
        this.appendSystemHtml(coloured(GREEN, '日志系统已启动'))
      }
      try {
        // A retry after a failed start must not hear every line twice.
        if (!wiring.appEventsSubscribed) {
          wiring.cleanupFunctions.push(
            await listen('log', (e) => {
              const message = e.payload && (e.payload as any).message
              if (message !== undefined && message !== null) this.appendSystemLog(String(message))
            }),
          )
          wiring.cleanupFunctions.push(
            await listen('tunnel-event', (e) => {
              this.onTunnelEvent(e.payload).catch((err) => console.error('处理隧道事件失败:', err))
            }),
          )
          wiring.appEventsSubscribed = true
        }

        const states = localStorage.getItem(localKey.tunnelStates)
        if (states) {
          const parsed = JSON.parse(states)
          if (parsed && typeof parsed === 'object') {
            for (const id of Object.keys(parsed)) await this.setupTunnelListener(id)
          }
        }

        const links = useLinkTunnelsStore()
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
        wiring.cleanupFunctions.push(stopWatch)

        const timer = setInterval(() => this.pruneLogsIfNeeded(), PRUNE_INTERVAL_MS)
        wiring.cleanupFunctions.push(() => clearInterval(timer))

        const onSetup = (e: Event) => {
          const detail = (e as CustomEvent).detail
          const id = detail && detail.tunnelId !== undefined ? String(detail.tunnelId) : ''
          this.setupTunnelListener(id)
        }
        window.addEventListener('setup-tunnel-listener', onSetup)
        wiring.cleanupFunctions.push(() => window.removeEventListener('setup-tunnel-listener', onSetup))

        this.initialized = true
        return true
      } catch (err) {
        this.appendSystemLog(`设置日志监听器失败: ${errorText(err)}`)
        return false
      }
    },

    getLogStore() {
      return this.logStore
    },

    getTunnelLogIndices() {
      return this.tunnelLogIndices
    },

    resetIndices() {
      this.wiring.tail = null
      this.tunnelLogIndices.clear()
      this.tunnelLogIndices.set('all', new Set())
    },

    loadLogsAndRebuildIndices() {
      this.writeHeldSave()
      this.logStore.clear()
      this.resetIndices()
      const raw = toRaw(this.logStore)
      let stored: string | null = null
      try {
        stored = localStorage.getItem(localKey.frpcLogs)
      } catch (err) {
        console.error('读取日志失败:', err)
      }
      if (!stored) return
      for (const line of stored.split('\n')) {
        if (line.trim() === '') continue
        const key = lineKey(line)
        if (!raw.has(key)) fileNew(this, key, line)
      }
    },

    clearLogs() {
      this.wiring.savePending = false
      this.logStore.clear()
      this.resetIndices()
      try {
        localStorage.removeItem(localKey.frpcLogs)
        const doomed: string[] = []
        for (let i = 0; i < localStorage.length; i++) {
          const k = localStorage.key(i)
          if (k && k.startsWith(TUNNEL_LISTENER_MARK)) doomed.push(k)
        }
        doomed.forEach((k) => localStorage.removeItem(k))
      } catch (err) {
        console.error('清除日志失败:', err)
      }
    },

    pruneLogsIfNeeded() {
      if (this.logStore.size <= MAX_LOG_COUNT) return
      for (const [name, keys] of [...this.tunnelLogIndices]) {
        if (keys.size > MAX_LOGS_PER_TUNNEL) {
          this.tunnelLogIndices.set(name, new Set([...keys].slice(-MAX_LOGS_PER_TUNNEL)))
        }
      }
      const listed = new Set<string>()
      for (const keys of this.tunnelLogIndices.values()) for (const k of keys) listed.add(k)
      for (const key of [...this.logStore.keys()]) if (!listed.has(key)) this.logStore.delete(key)
      this.wiring.tail = null
      this.saveLogsToStorage()
    },

    // The events of one delivery arrive in one task, one line each: every line of it would
    // rewrite the whole stored copy. The copy is written once, in a microtask at the end of
    // that task, so no other task ever sees it behind the store.
    holdSavesForThisTask() {
      holdSaves(this)
    },

    writeHeldSave() {
      if (this.wiring.savePending) this.writeStoredCopy()
    },

    saveLogsToStorage() {
      save(this)
    },

    writeStoredCopy() {
      this.wiring.savePending = false
      const lines = storedLines(this.wiring, toRaw(this.logStore))
      try {
        localStorage.setItem(localKey.frpcLogs, lines.join('\n'))
      } catch {
        try {
          localStorage.setItem(localKey.frpcLogs, lines.slice(-Math.ceil(lines.length / 2)).join('\n'))
        } catch {
          // Storage still full: the next save tries again.
        }
      }
    },

    // Ends every subscription and the pruning timer (page unload, tests).
    dispose() {
      for (const fn of this.wiring.cleanupFunctions.splice(0)) {
        try {
          fn()
        } catch (err) {
          console.error('清理日志服务失败:', err)
        }
      }
      this.activeListeners.clear()
      this.initialized = false
      this.wiring.appEventsSubscribed = false
    },
  },
})

export type GlobalLogService = ReturnType<typeof useLogsStore>
