import { h, ref, watch } from 'vue'
import type { DialogApi, DialogReactive, MessageApi } from 'naive-ui'
import { errorText, listen } from '../../native/bridge'
import type { EventName, NativeEvents } from '../../native/contract'
import {
  checkAndDownload,
  checkAutoStart,
  checkUpdate,
  debugAutoStart,
  downloadFrpc,
  getAppDataDir,
  getFrpcCliVersion,
  getQelVersion,
  killAllProcesses,
  openAppDataDir,
  toggleAutoStart as toggleAutoStartCommand,
} from '../../native/commands'
import { isRegistered } from '../../native/deepLink'
import { useLauncherUpdate } from '../../composables/useLauncherUpdate'
import type { useRunLog } from '../../composables/useRunLog'
import { onOff, readLocal, writeLocal } from '../../services/localValues'
import { autoStartDiagnosticLines, expectedClientFileName } from '../../services/settingsPage'
import { localKey } from '../../services/storageKeys'
import { subscriptionGroup } from '../../services/subscriptionGroup'
import { TaskBusyError, useExclusiveTasksStore } from '../../stores/exclusiveTasks'

type RunLog = ReturnType<typeof useRunLog>

export const SECTION_VERSION = '版本信息'
export const SECTION_FRPC = 'Frpc 管理'
export const SECTION_LAUNCHER = '启动器设置'
export const SECTION_NETWORK = '网络设置'

const writeFlag = (key: string, on: boolean) => writeLocal(key, onOff(on))

const later = (ms: number, fn: () => void) => setTimeout(fn, ms)

// The tunnel client and launcher sections of the settings page.
export function useClientLauncher(runLog: RunLog, message: MessageApi, dialog: DialogApi) {
  const tasks = useExclusiveTasksStore()
  const sys = (text: string) => runLog.append('系统', text)

  const expanded = ref<string[]>([SECTION_VERSION, SECTION_LAUNCHER, SECTION_NETWORK])
  const versionText = ref('获取中...')
  const checking = ref(false)
  const autoStart = ref(false)
  const autoStartBusy = ref(false)
  const autoRestore = ref(true)
  const linkStartRegistered = ref(false)
  const dataDir = ref('')
  const expectedFileName = ref('')
  const drawerOpen = ref(false)

  watch(autoStart, (on) => writeFlag(localKey.autoStart, on))

  const subscriptions = subscriptionGroup()
  let downloadPrompt: DialogReactive | null = null
  const update = useLauncherUpdate(message, {
    starting: '正在下载更新...',
    at: (p) => `正在下载更新... ${p}%`,
    failed: (err) => message.error(`更新失败: ${errorText(err)}`),
    reported: (text) => message.error(text),
  })

  // ---- tunnel client

  async function download() {
    expanded.value = [SECTION_FRPC]
    try {
      await tasks.run('frpc-download', downloadFrpc)
      message.success('下载成功')
    } catch (err) {
      if (err instanceof TaskBusyError) message.warning(err.message)
      else message.error(`下载失败: ${errorText(err)}`)
    }
  }

  function onNeedDownload() {
    sys('未检测到 frpc，需要下载')
    if (downloadPrompt) return
    downloadPrompt = dialog.warning({
      title: '提示',
      content: '未检测到 frpc，是否立即下载？',
      positiveText: '下载',
      negativeText: '取消',
      onPositiveClick: () => void download(),
      onAfterLeave: () => (downloadPrompt = null),
    })
  }

  async function localVersion() {
    try {
      const info = await getFrpcCliVersion()
      if (info.version === '未知') {
        sys('未找到Frpc')
        message.warning('Frpc可执行文件不存在，请配置或下载')
      } else {
        sys(`检测到Frpc版本: ${info.version}`)
        message.success(`当前版本: ${info.version}`)
      }
    } catch (err) {
      sys(`获取Frpc版本失败: ${errorText(err)}`)
      message.error(`获取版本失败: ${errorText(err)}`)
    }
  }

  async function killAll() {
    try {
      await killAllProcesses()
      message.success('已终止所有 frpc 进程')
    } catch (err) {
      message.error(`操作失败: ${errorText(err)}`)
    }
  }

  async function openDataDir() {
    try {
      await openAppDataDir()
      message.success('已打开数据目录')
    } catch (err) {
      message.error(`打开数据目录失败: ${errorText(err)}`)
    }
  }

  async function readDataDirAndName() {
    try {
      dataDir.value = await getAppDataDir()
    } catch (err) {
      message.error(`获取应用数据目录失败: ${errorText(err)}`)
    }
    try {
      const info = await getFrpcCliVersion()
      expectedFileName.value = info.filename || expectedClientFileName()
    } catch {
      expectedFileName.value = expectedClientFileName()
    }
  }

  async function openManualSetup() {
    try {
      await readDataDirAndName()
      drawerOpen.value = true
    } catch {
      message.error('打开手动配置对话框失败，请重试')
      return
    }
    try {
      const info = await getFrpcCliVersion()
      if (info.version === '未知') sys('正在配置Frpc，当前未找到可执行文件')
    } catch {
      sys('未能检查Frpc状态，请按说明手动配置')
    }
  }

  async function finishManualSetup() {
    drawerOpen.value = false
    await localVersion()
  }

  // ---- launcher update

  async function checkForUpdate() {
    if (checking.value) return
    checking.value = true
    try {
      const info = await checkUpdate()
      if (info) {
        dialog.info({
          title: info.title,
          content: () =>
            h('div', { 'data-test': 'update-dialog' }, [
              `发现新版本 v${info.latest}`,
              h('br'),
              `当前版本 v${versionText.value}`,
              h('br'),
              h('br'),
              '更新日志:',
              h('br'),
              h('div', { style: 'white-space: pre-wrap; overflow-wrap: anywhere; margin: 8px 0' }, info.msg),
            ]),
          positiveText: '立即更新',
          negativeText: '取消',
          onPositiveClick: () => void update.install(),
        })
      } else {
        message.success('已是最新版本')
      }
    } catch {
      message.error('检查更新失败，请稍后重试')
    } finally {
      checking.value = false
    }
  }

  // ---- start at login and restore

  async function readAutoStart() {
    try {
      autoStart.value = await checkAutoStart()
    } catch {
      // the switch keeps what it showed
    }
    autoRestore.value = readLocal(localKey.autoRestoreTunnels) !== 'false'
  }

  async function setAutoStart(on: boolean) {
    if (autoStartBusy.value) return
    autoStartBusy.value = true
    autoStart.value = on
    try {
      await toggleAutoStartCommand(on)
      await readAutoStart()
      message.success(`${on ? '启用' : '禁用'}开机自启动成功`)
      if (autoStart.value && !autoRestore.value) {
        later(500, () => message.info('提示：如需开机自动启动隧道，请同时开启“开机时恢复上次运行的隧道”选项'))
      }
      if (autoStart.value && linkStartRegistered.value) {
        later(200, () => message.warning('注意，通过“快速启动”功能启动的隧道无法开机自启动'))
      }
    } catch (err) {
      message.error(`设置开机自启动失败: ${errorText(err)}`)
      await readAutoStart()
    } finally {
      autoStartBusy.value = false
    }
  }

  async function debugAutoStartState() {
    try {
      const d = await debugAutoStart()
      runLog.append('调试', '自启动状态调试信息:')
      for (const line of autoStartDiagnosticLines(d)) runLog.appendRaw(line)
      message.success('自启动调试信息已记录到日志中')
    } catch (err) {
      message.error(`获取自启动调试信息失败: ${errorText(err)}`)
    }
  }

  function setAutoRestore(on: boolean) {
    autoRestore.value = on
    writeFlag(localKey.autoRestoreTunnels, on)
    message.success(`${on ? '启用' : '禁用'}开机恢复隧道成功`)
    if (!on && autoStart.value) {
      later(500, () => message.warning('已禁用开机恢复隧道，程序将在开机时启动但不会自动启动隧道'))
    }
  }

  // ---- the mount sequence's steps

  function readStoredSwitches() {
    if (readLocal(localKey.autoRestoreTunnels) === null) writeFlag(localKey.autoRestoreTunnels, true)
    autoRestore.value = readLocal(localKey.autoRestoreTunnels) === 'true'
    const stored = readLocal(localKey.autoStart)
    if (stored !== null) autoStart.value = stored === 'true'
    sys(`自启动状态: ${autoStart.value ? '已启用' : '未启用'}`)
    sys(`自动恢复隧道: ${autoRestore.value ? '已启用' : '未启用'}`)
    if (autoStart.value && !autoRestore.value) sys('警告: 自启动已启用但未开启自动恢复隧道，开机将不会自动启动隧道')
  }

  function readNativeState() {
    getQelVersion()
      .then((v) => (versionText.value = v))
      .catch(() => (versionText.value = '获取失败'))
    readAutoStart()
    if (/Win|Linux/.test(navigator.platform)) {
      isRegistered('pelimor')
        .then((r) => (linkStartRegistered.value = r === true))
        .catch(() => (linkStartRegistered.value = false))
    }
  }

  async function listenTo<E extends EventName>(event: E, handler: (payload: NativeEvents[E]) => void) {
    try {
      subscriptions.keep(await listen(event, (e) => handler(e.payload)))
    } catch (err) {
      console.error('监听事件失败:', event, err)
    }
  }

  async function checkClient() {
    await listenTo('log', (p) => {
      if (p && typeof p.message === 'string') runLog.appendRaw(p.message)
    })
    await listenTo('need_download', onNeedDownload)
    try {
      const answer = await checkAndDownload()
      if (answer === '需要下载 frpc') {
        sys('检测结果：未找到Frpc可执行文件')
      } else {
        sys('检测结果：Frpc可执行文件已存在')
        try {
          const info = await getFrpcCliVersion()
          if (info.version && info.version !== '未知') sys(`Frpc版本：${info.version}`)
        } catch (err) {
          console.error('读取 frpc 版本失败:', err)
        }
      }
    } catch (err) {
      sys(`检查Frpc失败: ${errorText(err)}`)
      message.error(`检查失败: ${errorText(err)}`)
    }
    await readDataDirAndName()
  }

  function listenForUpdates() {
    listenTo('update-progress', update.onProgress)
    listenTo('update-error', update.onError)
  }

  function stopListening() {
    subscriptions.end()
  }

  return {
    expanded,
    versionText,
    checking,
    autoStart,
    autoStartBusy,
    autoRestore,
    linkStartRegistered,
    dataDir,
    expectedFileName,
    drawerOpen,
    percent: update.percent,
    download,
    localVersion,
    killAll,
    openDataDir,
    openManualSetup,
    finishManualSetup,
    checkForUpdate,
    setAutoStart,
    debugAutoStartState,
    setAutoRestore,
    readStoredSwitches,
    readNativeState,
    checkClient,
    listenForUpdates,
    stopListening,
  }
}
