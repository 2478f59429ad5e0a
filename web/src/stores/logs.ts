import { defineStore } from 'pinia'
import { markRaw, toRaw } from 'vue'
import {
  GREEN,
  MAX_LOG_COUNT,
  MAX_LOGS_PER_TUNNEL,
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
import { endSubscriptions, noSubscriptions, subscribeLog, subscribeTunnel } from './logSubscriptions'

const STORED_LINES = 1000
// The store is pruned at once when it holds this many lines, between the minute's checks.
export const PRUNE_AT_ONCE = 2 * MAX_LOG_COUNT

// How the stored copy is kept up; not state anyone shows.
interface Wiring {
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

// The page's log: every kept line by key, the indices "all" and one per tunnel, and its
// stored copy; `logSubscriptions` feeds it. One per page (per Pinia instance).
export const useLogsStore = defineStore('logs', {
  state: () => ({
    logStore: new Map<string, string>(),
    tunnelLogIndices: new Map<string, Set<string>>([['all', new Set<string>()]]),
    activeListeners: new Set<string>(),
    initialized: false,
    subscriptions: markRaw(noSubscriptions()),
    wiring: markRaw<Wiring>({
      savesHeld: false,
      savePending: false,
      tail: null,
      tailSize: 0,
    }),
  }),

  getters: {
    MAX_LOGS_PER_TUNNEL: () => MAX_LOGS_PER_TUNNEL,
    MAX_LOG_COUNT: () => MAX_LOG_COUNT,
    cleanupFunctions: (state) => state.subscriptions.cleanupFunctions,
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
      return subscribeTunnel(this, id, (tunnel, output) => {
        holdSaves(this)
        appendTunnelOutput(this, tunnel, output)
      })
    },

    async initialize(): Promise<boolean> {
      if (this.initialized) return true
      window.__globalLogService = this
      this.loadLogsAndRebuildIndices()
      if (!window.__logSystemInitialized) {
        window.__logSystemInitialized = true
        this.appendSystemHtml(coloured(GREEN, '日志系统已启动'))
      }
      this.initialized = await subscribeLog(this)
      return this.initialized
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
      endSubscriptions(this)
      this.initialized = false
    },
  },
})

export type GlobalLogService = ReturnType<typeof useLogsStore>
