import { openUrl } from '../native/opener'
import { errorText } from '../native/bridge'
import { endpoint } from './deployment'
import { ExpiringStorage } from './storage'
import { localKey } from './storageKeys'

export const CONSOLE_MASK = '******'

export interface ConsoleAddress {
  address: string
  // The same address with the authorization masked, for console lines.
  shown: string
  // Masks the authorization in any text about this address.
  mask: (text: string) => string
}

// The service's web console: "/fastlogin" signs the browser in with the stored
// authorization; without one, the console's root. `type` names the console's page.
export function webConsoleAddress(type?: string): ConsoleAddress {
  const base = endpoint('console')
  const auth = ExpiringStorage.get(localKey.authorization)
  const typeQuery = type ? `type=${encodeURIComponent(type)}` : ''
  if (!auth) {
    const address = typeQuery ? `${base}/?${typeQuery}` : base
    return { address, shown: address, mask: (text) => text }
  }
  const tail = typeQuery ? `&${typeQuery}` : ''
  const encoded = encodeURIComponent(auth)
  return {
    address: `${base}/fastlogin?auth=${encoded}${tail}`,
    shown: `${base}/fastlogin?auth=${CONSOLE_MASK}${tail}`,
    mask: (text) => text.split(encoded).join(CONSOLE_MASK).split(auth).join(CONSOLE_MASK),
  }
}

export async function openWebConsole(type?: string): Promise<void> {
  const { address, shown, mask } = webConsoleAddress(type)
  console.log('打开网页面板:', shown)
  try {
    await openUrl(address)
  } catch (err) {
    console.error('打开网页面板失败:', mask(errorText(err)))
  }
}
