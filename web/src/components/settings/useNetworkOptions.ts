import { ref, watch, type Ref } from 'vue'
import type { MessageApi } from 'naive-ui'
import { errorText } from '../../native/bridge'
import { checkProxyBypass, getEnv, setEnv, type EnvKey } from '../../native/commands'
import type { useRunLog } from '../../composables/useRunLog'
import { onOff, readLocal as read, writeLocal as write } from '../../services/localValues'
import { localKey } from '../../services/storageKeys'

type RunLog = ReturnType<typeof useRunLog>

// The network options: each switch writes its local copy, then its environment setting.
export function useNetworkOptions(runLog: RunLog, message: MessageApi) {
  const net = (text: string) => runLog.append('网络', text)

  const doh = ref(false)
  const dohAddr = ref(read(localKey.dohAddr) ?? '')
  const forceTls = ref(read(localKey.frpcForceTls) === 'true')
  const debug = ref(read(localKey.frpcDebug) === 'true')
  const bypass = ref(false)
  const bypassReady = ref(false)

  async function writeSetting(key: EnvKey, copy: string, value: string, failure: string) {
    write(copy, value)
    try {
      await setEnv(key, value)
      return true
    } catch (err) {
      message.error(`${failure}: ${errorText(err)}`)
      return false
    }
  }

  // Synchronous watchers: a value set by a mount step is handled as one change, at once.
  watch(
    doh,
    (on) => {
      net(`${on ? '启用' : '禁用'} DoH 解析`)
      writeSetting('USE_DOH', localKey.useDoH, onOff(on), '设置 DoH 失败')
    },
    { flush: 'sync' },
  )
  watch(
    forceTls,
    (on) => void writeSetting('FRPC_FORCE_TLS', localKey.frpcForceTls, onOff(on), '设置 Force TLS 失败'),
    { flush: 'sync' },
  )
  watch(
    debug,
    (on) => void writeSetting('FRPC_DEBUG', localKey.frpcDebug, onOff(on), '设置 Frpc Debug 模式失败'),
    { flush: 'sync' },
  )

  async function chooseDohAddress(value: string) {
    dohAddr.value = value
    if (value && !doh.value) doh.value = true
    const ok = await writeSetting('DOH_ADDR', localKey.dohAddr, value, '设置 DoH 地址失败')
    if (!ok) return
    if (value) {
      net(`设置 DoH 地址为 ${value}`)
      message.success(`已切换 DoH 服务器至 ${value}`)
    } else {
      net('已关闭自定义 DoH 服务器')
      message.success('已关闭自定义 DoH')
    }
  }

  async function setBypass(on: boolean) {
    bypass.value = on
    if (!bypassReady.value) return
    try {
      if (((await getEnv('BYPASS_PROXY')) === 'true') === on) return
    } catch {
      // asked only to skip a needless write
    }
    const ok = await writeSetting('BYPASS_PROXY', localKey.bypassProxy, onOff(on), '设置代理绕过失败')
    if (!ok) return
    net(`${on ? '启用' : '禁用'}绕过系统代理`)
    if (on) message.success('启用绕过系统代理成功')
  }

  // ---- the mount sequence's steps

  function applyBlurClass() {
    document.body.classList.toggle('gaussian-blur-enabled', read(localKey.enableGaussianBlur) !== 'false')
  }

  async function readSwitch(key: EnvKey, target: Ref<boolean>) {
    try {
      target.value = (await getEnv(key)) === 'true'
    } catch {
      // the switch keeps its starting value
    }
  }

  async function readEnvironment() {
    await readSwitch('USE_DOH', doh)
    write(localKey.useDoH, onOff(doh.value))
    await readSwitch('FRPC_DEBUG', debug)
    write(localKey.frpcDebug, onOff(debug.value))
    await readSwitch('FRPC_FORCE_TLS', forceTls)
    write(localKey.frpcForceTls, onOff(forceTls.value))
  }

  async function readBypass() {
    try {
      bypass.value = (await checkProxyBypass()) === true
      write(localKey.bypassProxy, onOff(bypass.value))
    } catch {
      // left off
    }
    bypassReady.value = true
  }

  return {
    doh,
    dohAddr,
    forceTls,
    debug,
    bypass,
    bypassReady,
    chooseDohAddress,
    setBypass,
    applyBlurClass,
    readEnvironment,
    readBypass,
  }
}
