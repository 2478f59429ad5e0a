// Records of the service's web API as the pages read them.

export interface ApiResult<T = unknown> {
  flag: boolean
  msg: string
  data?: T | null
}

export interface UserInfo {
  id: number
  username: string
  email: string
  friendlyGroup: string
  group: string
  token: string
  used: number
  proxies: number
  outLimit: number
  inLimit: number
  regTime: string
  traffic: number
  realname: boolean
}

export interface UserProxy {
  id: number
  proxyName: string
  proxyType: string
  friendlyNode: string
  nid: number
  localIp: string
  localPort: number
  connectAddress: string
  remotePort: number
  status: boolean
  online: boolean
  useCompression: boolean
  useEncryption: boolean
  domain: string
  custom: string
  autoTls: string
  forceHttps: boolean
  proxyProtocolVersion: boolean
  extAddress: string[]
  nodeHostname: string
  lastLogin?: number
  lastupdate?: number
}

export interface NodeInfo {
  id: number
  name: string
  hostname: string
  port: number
  status: number
  description: string
  comments: string
  group: string
  classify: number
  bandwidth: number
  bandwidthMagnification: number
  needRealname: boolean
  fullyLoaded: boolean
  protocolSupport: { tcp: boolean; udp: boolean; http: boolean; https: boolean }
  allowPort: string | null
  hostnameExt: string
  allowEc: boolean
  maxOnlineMagnification: number
  unitcostEc: number
}

export interface ProxyForm {
  proxy_id?: number
  name: string
  node_id: number
  type: string
  local_addr: string
  local_port: number
  remote_port: number
  domain_bind: string
  dataEncrypt: boolean
  dataGzip: boolean
  custom: string
  autoTls: string
  forceHttps: boolean
  proxyProtocolVersion: boolean
}

export interface SignInfo {
  signdate: string
}

export interface NodeStatus {
  version: string
}

export interface LogPayload {
  message: string
}

// Records of the native commands' answers.

export interface UpdateInfo {
  title: string
  latest: string
  msg: string
}

export interface OAuthResponse {
  authorization: string
  flag: boolean
  msg: string
  data: string
}

// "oauth-auth" carries all four members after a successful exchange, only flag and msg after a failed one.
export type OAuthAuthEvent = OAuthResponse | { flag: false; msg: string }

export interface OAuthCodeEvent {
  code: string
  url: string
}

export interface RequestLoginData {
  authorization_url: string
  request_uuid: string
}

export interface PingReport {
  success: boolean
  latency_ms: number | null
  message: string
  total_tests?: number
  successful_tests?: number
  min_latency?: number
  max_latency?: number
}

export interface NetworkTestEntry {
  name: string
  url: string
  success: boolean
  status?: number
  error?: string
  latency_ms: number
}

export interface NetworkTestReport {
  bypass_proxy: boolean
  tests: NetworkTestEntry[]
}

export interface LocalPortEntry {
  port: number
  pid: number | null
  process: string | null
}

export interface LocalPortsReport {
  tcp: LocalPortEntry[]
  udp: LocalPortEntry[]
}

// The answer of get_frpc_cli_version, a JSON text; `version` is "未知" when the file is absent.
export interface FrpcCliVersion {
  filename: string
  path: string
  version: string
}

export interface AutoStartCheck {
  attempt: number
  enabled: boolean | null
  success: boolean
  error?: string
}

export interface AutoStartDiagnostic {
  checks: AutoStartCheck[]
  consistent: boolean
  final_state: boolean | null
  platform: string
  timestamp: string
}

// The answer of proxy_api: the service's JSON body and the response headers.
export interface ProxyApiAnswer<T = unknown> {
  data: T
  headers: Record<string, string>
}

export type TunnelEventType = 'prepare' | 'start' | 'success' | 'error' | 'stop'

export interface TunnelEventPayload {
  type: TunnelEventType
  tunnelId: string
  tunnelName: string
}

// One card of the tunnel list, built from a UserProxy.
export type TunnelRunStatus = 'stopped' | 'starting' | 'running'

// Carried unchanged from the UserProxy for the menu's views.
type CarriedProxyFields =
  | 'useCompression'
  | 'useEncryption'
  | 'domain'
  | 'remotePort'
  | 'custom'
  | 'autoTls'
  | 'forceHttps'
  | 'proxyProtocolVersion'
  | 'extAddress'
  | 'nodeHostname'

export interface ProxyRow extends Pick<UserProxy, CarriedProxyFields> {
  id: number
  name: string
  type: string
  node: string
  nodeId: number
  local: string
  remote: string
  status: TunnelRunStatus
  apiStatus: boolean
  apiOnline: boolean
}

// The `data` of the common query with key help_info: the home page's announcements.
export type HeadAlertType = 'default' | 'info' | 'success' | 'warning' | 'error'

export interface HeadAlert {
  status: boolean
  title: string
  type: HeadAlertType
  content: string
}

export interface Announcement {
  headalert: HeadAlert
  qel_announce: string
}
