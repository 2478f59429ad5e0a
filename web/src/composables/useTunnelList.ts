// The tunnel list's state and run control: the rows and their reload, starting and stopping
// clients, the periodic status checks, the restore after a start at login, the tunnels of
// quick-start links that are not the account's, and the stored running set.
import { computed, h, onBeforeUnmount, onMounted, reactive, ref, watch } from 'vue'
import { NButton, useMessage, useNotification } from 'naive-ui'
import { errorText } from '../native/bridge'
import { checkFrpcStatus, emitEvent, stopFrpcInstance } from '../native/commands'
import { getUserInfo, getUserProxies } from '../services/api'
import { ensureNotificationPermission, notifyDesktop } from '../services/desktopNotification'
import { escapeMarkup } from '../services/escape'
import { localKey } from '../services/storageKeys'
import {
  buildRows,
  readTunnelStates,
  runningStates,
  writeTunnelStates,
} from '../services/tunnelRows'
import { FEEDBACK_WARNING, raceTunnelStart } from '../services/tunnelStart'
import type { ProxyRow, TunnelEventType, TunnelRunStatus } from '../services/types'
import { useClipboard } from './useClipboard'
import { useLinkTunnelsStore } from '../stores/linkTunnels'
import { useLogsStore } from '../stores/logs'
import { useSessionStore } from '../stores/session'

export const STATUS_INTERVAL_MS = 5_000
export const RELOAD_INTERVAL_MS = 45_000
export const RESTORE_GAP_MS = 5_000

declare global {
  interface Window {
    __tunnelsRestoreAttempted?: boolean
  }
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

function sendTunnelEvent(type: TunnelEventType, tunnelId: string, tunnelName: string) {
  return emitEvent('tunnel-event', { type, tunnelId, tunnelName })
}

function sendLog(message: string) {
  return emitEvent('log', { message }).catch((err) => console.error('发送日志失败:', err))
}

export interface ExternalTunnel {
  id: string
  status: 'running'
}

export function useTunnelList() {
  const message = useMessage()
  const notification = useNotification()
  const { copy } = useClipboard()
  const session = useSessionStore()
  const links = useLinkTunnelsStore()
  const logs = useLogsStore()

  const rows = ref<ProxyRow[]>([])
  const loading = ref(false)
  const inFlight = reactive(new Set<string>())
  const external = reactive(new Map<string, ExternalTunnel>())

  // The rows stand for the account's tunnels only after a load that succeeded; a failed one
  // empties them but must not empty the stored running set the restore depends on.
  let rowsKnown = false
  let tracking = false
  let left = false
  const cleanups: Array<() => void> = []

  const rowById = (id: string) => rows.value.find((r) => String(r.id) === id)

  function setStatus(id: string, status: TunnelRunStatus) {
    const row = rowById(id)
    if (row) row.status = status
  }

  function saveStates() {
    if (rowsKnown) writeTunnelStates(runningStates(rows.value))
  }

  async function checkStatus(row: ProxyRow, evenInFlight = false) {
    const id = String(row.id)
    if (!evenInFlight && inFlight.has(id)) return
    try {
      const running = await checkFrpcStatus(id)
      if (!evenInFlight && inFlight.has(id)) return
      row.status = running ? 'running' : 'stopped'
      if (!running) links.removeLinkTunnel(id)
    } catch (err) {
      console.error('检查隧道状态失败:', id, err)
    }
  }

  async function reload() {
    loading.value = true
    try {
      const answer = await getUserProxies()
      if (!answer.flag) {
        message.error(answer.msg)
        rowsKnown = false
        rows.value = []
        return
      }
      let built: ProxyRow[]
      try {
        built = buildRows(answer.data?.list ?? [])
      } catch (err) {
        console.error('构建隧道列表失败:', err)
        message.error('获取隧道列表失败，请稍后重试')
        rowsKnown = false
        rows.value = []
        return
      }
      const stored = readTunnelStates() ?? {}
      for (const row of built) {
        const id = String(row.id)
        const current = inFlight.has(id) ? rowById(id) : undefined
        if (current) row.status = current.status
        else if (id in stored) row.status = 'running'
      }
      await Promise.all(built.map((r) => checkStatus(r)))
      rowsKnown = true
      rows.value = built
      if (restoreWaiting && !left) restoreOnce().catch((err) => console.error('恢复隧道失败:', err))
    } finally {
      loading.value = false
    }
  }

  // The user's own tunnel token; when the user information has none yet, it is asked for once.
  async function tunnelToken(): Promise<string> {
    const known = session.userInfo.token
    if (known) return known
    const answer = await getUserInfo()
    if (answer.flag && answer.data && answer.data.token) {
      session.userInfo = answer.data
      return answer.data.token
    }
    return ''
  }

  async function startTunnel(row: ProxyRow) {
    const id = String(row.id)
    window.dispatchEvent(new CustomEvent('setup-tunnel-listener', { detail: { tunnelId: id } }))
    if (row.status === 'running') {
      message.info('隧道已经在运行中')
      return
    }
    if (inFlight.has(id)) return
    inFlight.add(id)
    setStatus(id, 'starting')
    try {
      await sendTunnelEvent('prepare', id, row.name)
      const token = await tunnelToken()
      if (!token) {
        message.error('未找到用户token，请重新登录')
        setStatus(id, 'stopped')
        return
      }
      // The log service hears the success line only once its subscription is in place.
      await logs.setupTunnelListener(id)
      const outcome = await raceTunnelStart({ id, name: row.name, token })
      if (outcome.timedOut) message.warning(FEEDBACK_WARNING)
      if (outcome.ok) {
        await sendTunnelEvent('success', id, row.name)
        const title = `隧道 #${id} ${row.name} 启动成功`
        message.success(title)
        notification.success({
          title,
          content: `隧道启动成功！连接地址: ${row.remote}`,
          duration: 5000,
          action: () =>
            h(NButton, { size: 'small', type: 'primary', secondary: true, onClick: () => copy(row.remote) }, () => '复制链接地址'),
        })
        notifyDesktop(title, `请使用链接地址：\n${escapeMarkup(row.remote)}`)
        setStatus(id, 'running')
        saveStates()
      } else {
        await sendTunnelEvent('error', id, row.name)
        message.error(`隧道 ${row.name} 启动失败: ${outcome.message}`)
        setStatus(id, 'stopped')
      }
    } catch (err) {
      message.error(`启动隧道出错: ${errorText(err)}`)
      setStatus(id, 'stopped')
      sendTunnelEvent('error', id, row.name).catch((e) => console.error('发送隧道事件失败:', e))
    } finally {
      inFlight.delete(id)
    }
  }

  async function stopTunnel(row: ProxyRow) {
    const id = String(row.id)
    if (row.status === 'stopped') {
      message.info('隧道已经停止')
      return
    }
    if (inFlight.has(id)) return
    inFlight.add(id)
    try {
      await sendTunnelEvent('stop', id, row.name)
      await stopFrpcInstance(id)
      const current = rowById(id) ?? row
      current.status = 'stopped'
      current.apiOnline = false
      links.removeLinkTunnel(id)
      saveStates()
      message.info(`隧道 ${row.name} 已停止运行`)
      notifyDesktop(`隧道 #${id} ${row.name} 已停止`, '隧道已成功停止运行')
    } catch (err) {
      message.error(`停止隧道失败: ${errorText(err)}`)
      await checkStatus(rowById(id) ?? row, true)
    } finally {
      inFlight.delete(id)
    }
  }

  function toggle(row: ProxyRow) {
    if (inFlight.has(String(row.id))) return
    if (row.status === 'running') stopTunnel(row)
    else startTunnel(row)
  }

  // Before a tunnel is deleted its client must not go on running unlisted. Answers false
  // when the client could not be stopped.
  async function stopBeforeDelete(row: ProxyRow): Promise<boolean> {
    const id = String(row.id)
    let running = row.status === 'running'
    try {
      running = await checkFrpcStatus(id)
    } catch (err) {
      console.error('检查隧道状态失败:', id, err)
    }
    if (!running) return true
    inFlight.add(id)
    try {
      await sendTunnelEvent('stop', id, row.name).catch((err) => console.error('发送隧道事件失败:', err))
      await stopFrpcInstance(id)
      return true
    } catch (err) {
      const stillRunning = await checkFrpcStatus(id).catch(() => true)
      if (!stillRunning) return true
      message.error(`无法删除隧道 ${row.name}：停止其运行中的客户端失败: ${errorText(err)}`)
      return false
    } finally {
      inFlight.delete(id)
      links.removeLinkTunnel(id)
    }
  }

  // The running set as this visit found it: writes of the rows' states during the visit (all
  // stopped before the restore) must not hide what is to be restored.
  const statesAtShow = readTunnelStates()

  async function restoreTunnels() {
    await sendLog('开始恢复隧道...')
    const stored = statesAtShow
    if (!stored) return
    const targets = rows.value.filter((r) => stored[String(r.id)] === 'running')
    await sendLog(`找到${targets.length}个需要恢复的隧道: ${targets.map((r) => r.id).join(', ')}`)
    if (targets.length === 0) return
    for (let i = 0; i < targets.length; i++) {
      const target = rowById(String(targets[i].id)) ?? targets[i]
      await sendLog(`准备恢复隧道 ${i + 1}/${targets.length}: ${target.id} ${target.name}`)
      await startTunnel(target)
      if (i < targets.length - 1) await sleep(RESTORE_GAP_MS)
    }
    await sendLog('已尝试恢复所有隧道')
  }

  // At most once per page load. While the list has not loaded (no network yet at login), the
  // restore waits for the first load that succeeds instead of finding nothing to restore.
  let restoreWaiting = false
  async function restoreOnce() {
    if (window.__tunnelsRestoreAttempted) return
    if (!rowsKnown) {
      restoreWaiting = true
      return
    }
    restoreWaiting = false
    window.__tunnelsRestoreAttempted = true
    await restoreTunnels()
  }

  // ---- tunnels of quick-start links that are not the account's ----------------------------

  const rowIds = computed(() => new Set(rows.value.map((r) => String(r.id))))
  const externalTunnels = computed(() => [...external.values()].filter((e) => !rowIds.value.has(e.id)))

  watch(
    () => [[...links.linkLaunchedTunnels], rowIds.value] as const,
    ([ids]) => {
      for (const id of ids) if (!rowIds.value.has(id) && !external.has(id)) external.set(id, { id, status: 'running' })
    },
    { immediate: true },
  )

  async function checkExternal() {
    for (const id of [...external.keys()]) {
      if (inFlight.has(id)) continue
      try {
        if (!(await checkFrpcStatus(id))) {
          external.delete(id)
          links.removeLinkTunnel(id)
        }
      } catch (err) {
        console.error('检查外部隧道状态失败:', id, err)
      }
    }
  }

  async function stopExternal(id: string) {
    if (inFlight.has(id)) return
    inFlight.add(id)
    try {
      await sendTunnelEvent('stop', id, '[快速启动]')
      await stopFrpcInstance(id)
      links.removeLinkTunnel(id)
      external.delete(id)
      message.success('停止外部隧道成功')
    } catch (err) {
      sendTunnelEvent('error', id, '[快速启动]').catch((e) => console.error('发送隧道事件失败:', e))
      message.error(`停止外部隧道失败: ${errorText(err)}`)
    } finally {
      inFlight.delete(id)
    }
  }

  // ---- the page's life ----------------------------------------------------------------------

  watch(
    rows,
    () => {
      if (tracking) saveStates()
    },
    { deep: true },
  )

  watch(
    () => session.userInfo.token,
    (token) => {
      if (token) return
      rows.value = []
      loading.value = false
      if (tracking) writeTunnelStates({})
    },
  )

  onMounted(async () => {
    await ensureNotificationPermission()
    if (left) return
    await reload()
    if (left) return
    const autostart = localStorage.getItem(localKey.appStartedByAutostart) === 'true'
    const restoreWanted = localStorage.getItem(localKey.autoRestoreTunnels) === 'true'
    const onRestore = () => {
      if (restoreWanted) restoreOnce().catch((err) => console.error('恢复隧道失败:', err))
    }
    window.addEventListener('global-restore-tunnels', onRestore)
    cleanups.push(() => window.removeEventListener('global-restore-tunnels', onRestore))
    if (autostart && restoreWanted) {
      await restoreOnce().catch((err) => console.error('恢复隧道失败:', err))
      if (left) return
    }
    const every = (ms: number, fn: () => unknown) => {
      const timer = setInterval(fn, ms)
      cleanups.push(() => clearInterval(timer))
    }
    every(STATUS_INTERVAL_MS, () => rows.value.forEach((r) => checkStatus(r)))
    every(RELOAD_INTERVAL_MS, () => reload())
    every(STATUS_INTERVAL_MS, () => checkExternal())
    tracking = true
  })

  onBeforeUnmount(() => {
    left = true
    tracking = false
    for (const c of cleanups.splice(0)) c()
    saveStates()
  })

  const usage = computed(() => ({ used: session.userInfo.used ?? 0, proxies: session.userInfo.proxies ?? 0 }))

  return {
    rows,
    loading,
    inFlight,
    externalTunnels,
    usage,
    reload,
    startTunnel,
    stopTunnel,
    toggle,
    stopBeforeDelete,
    restoreTunnels,
    stopExternal,
  }
}
