import { ExpiringStorage } from '../../services/storage'
import { localKey } from '../../services/storageKeys'

export const SIGN_IN_DAYS = 7

// Every sign-in keeps the authorization for 7 days; the settings page also keeps a plain copy.
export function storeSignIn(authorization: string, { withUserToken = true } = {}) {
  ExpiringStorage.set(localKey.authorization, authorization, { expires: SIGN_IN_DAYS })
  if (withUserToken) ExpiringStorage.set(localKey.userToken, authorization)
}

// A full reload drops every listener of the page and shows the new sign-in state.
export const pageReload = { reload: () => window.location.reload() }
