import { vi } from 'vitest'
import type { FakeBridge } from './fakeBridge'

// Ends one page test: the mounted page, what it left in the document, the bridge, and the
// fake timers, stubbed globals and spies the test set up.
export function tearDownPage(mounted: { unmount(): void } | undefined, bridge: FakeBridge) {
  mounted?.unmount()
  history.replaceState(null, '', '/')
  document.body.innerHTML = ''
  document.body.className = ''
  document.documentElement.className = ''
  bridge.stop()
  delete window.__logSystemInitialized
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
}
