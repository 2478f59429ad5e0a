// Every name the page keeps in browser storage. Local storage lasts across runs (the sign-in,
// settings, the running set, the log); session storage lasts across reloads of one run.
export const localKey = {
  authorization: 'authorization',
  userToken: 'userToken',
  tunnelStates: 'tunnelStates',
  autoRestoreTunnels: 'autoRestoreTunnels',
  appStartedByAutostart: 'appStartedByAutostart',
  autoStart: 'autoStart',
  processedUrls: 'processedUrls',
  frpcLogs: 'frpcLogs',
  backgroundImage: 'backgroundImage',
  backgroundBlur: 'backgroundBlur',
  backgroundOpacity: 'backgroundOpacity',
  overlayColorEnabled: 'overlayColorEnabled',
  enableGaussianBlur: 'enableGaussianBlur',
  useDoH: 'useDoH',
  dohAddr: 'dohAddr',
  frpcForceTls: 'frpcForceTls',
  frpcDebug: 'frpcDebug',
  bypassProxy: 'bypassProxy',
} as const

// Marks of each tunnel's log listener, only ever removed (with the log).
export const TUNNEL_LISTENER_MARK = 'tunnel_listener_set_'

export const sessionKey = {
  redirectPath: 'redirectPath',
  handledStartLinks: 'handledStartLinks',
} as const
