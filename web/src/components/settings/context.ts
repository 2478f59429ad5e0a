import { inject, ref, type InjectionKey } from 'vue'
import type { useRunLog } from '../../composables/useRunLog'
import type { useClientLauncher } from './useClientLauncher'
import type { useKeloSignIn } from './useKeloSignIn'
import type { useNetworkOptions } from './useNetworkOptions'

export type HelpTopic = 'authorization' | 'quickstart'

export function useHelpDrawer() {
  const open = ref(false)
  const topic = ref<HelpTopic>('authorization')
  const show = (t: HelpTopic) => {
    topic.value = t
    open.value = true
  }
  return { open, topic, show }
}

// What the settings page shares with its sections: one run log, one help drawer, and the
// state its leave guard and mount sequence need.
export interface SettingsContext {
  runLog: ReturnType<typeof useRunLog>
  help: ReturnType<typeof useHelpDrawer>
  kelo: ReturnType<typeof useKeloSignIn>
  client: ReturnType<typeof useClientLauncher>
  options: ReturnType<typeof useNetworkOptions>
}

export const SETTINGS: InjectionKey<SettingsContext> = Symbol('settings')

export function useSettings(): SettingsContext {
  const context = inject(SETTINGS)
  if (!context) throw new Error('设置页面的组件只能在设置页面中使用')
  return context
}
