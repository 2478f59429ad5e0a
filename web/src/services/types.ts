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
