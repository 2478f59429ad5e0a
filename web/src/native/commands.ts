// The program's own commands, one typed function each, with the argument keys the native
// dispatcher reads. Every function rejects with the native error value (as a rule a text).
import { invoke } from './bridge'
import type {
  AutoStartDiagnostic,
  FrpcCliVersion,
  LocalPortsReport,
  LogPayload,
  NetworkTestReport,
  OAuthResponse,
  PingReport,
  ProxyApiAnswer,
  RequestLoginData,
  TunnelEventPayload,
  UpdateInfo,
} from '../services/types'

// Tunnel ids travel as decimal text.
export type TunnelId = string | number

export type EnvKey = 'USE_DOH' | 'DOH_ADDR' | 'FRPC_FORCE_TLS' | 'FRPC_DEBUG' | 'BYPASS_PROXY'

// Environment settings
export const getEnv = (key: EnvKey) => invoke<string | null>('get_env', { key })
export const setEnv = (key: EnvKey, value: string) => invoke<null>('set_env', { key, value })

// System information
export const getBuildInfo = () => invoke<string>('get_build_info')
export const getQelVersion = () => invoke<string>('get_qel_version')
export const getSystemInfo = () => invoke<string>('get_system_info')
export const getDetailedSystemInfo = () => invoke<string>('get_detailed_system_info')
export const getAppDataDir = () => invoke<string>('get_app_data_dir')
export const openAppDataDir = () => invoke<null>('open_app_data_dir')
export const checkProxyBypass = () => invoke<boolean>('check_proxy_bypass')

// Start at login
export const toggleAutoStart = (enable: boolean) => invoke<null>('toggle_auto_start', { enable })
export const checkAutoStart = () => invoke<boolean>('check_auto_start')
export const debugAutoStart = () => invoke<AutoStartDiagnostic>('debug_auto_start')

// Events the page sends to every listener, itself included.
export interface PageEvents {
  log: LogPayload
  'tunnel-event': TunnelEventPayload
}
export function emitEvent<E extends keyof PageEvents>(event: E, payload: PageEvents[E]): Promise<null> {
  return invoke('emit_event', { event, payload })
}
export const exitApp = () => invoke<null>('exit_app')

// Tunnel client
export const checkAndDownload = () => invoke<string>('check_and_download')
export const downloadFrpc = () => invoke<string>('download_frpc')
export const getFrpcVersion = () => invoke<string>('get_frpc_version')

// The command answers a JSON text; a text that is not the record rejects like a failed call.
export async function getFrpcCliVersion(): Promise<FrpcCliVersion> {
  const text = await invoke<string>('get_frpc_cli_version')
  const parsed = JSON.parse(text)
  const fields = ['filename', 'path', 'version'] as const
  if (!parsed || typeof parsed !== 'object' || fields.some((f) => typeof parsed[f] !== 'string')) {
    throw new Error(`无法读取 frpc 版本信息: ${text}`)
  }
  return { filename: parsed.filename, path: parsed.path, version: parsed.version }
}

export const startFrpcInstance = (id: TunnelId, token: string, tunnelId: TunnelId = id) =>
  invoke<string>('start_frpc_instance', { id: String(id), token, tunnelId: String(tunnelId) })
export const stopFrpcInstance = (id: TunnelId) => invoke<null>('stop_frpc_instance', { id: String(id) })
export const checkFrpcStatus = (id: TunnelId) => invoke<boolean>('check_frpc_status', { id: String(id) })
export const killAllProcesses = () => invoke<null>('kill_all_processes')

// Service access
export interface ProxyApiRequest {
  url: string
  method: string
  headers?: Record<string, string>
  body?: unknown
}
export function proxyApi<T = unknown>(request: ProxyApiRequest): Promise<ProxyApiAnswer<T>> {
  const args: Record<string, unknown> = { url: request.url, method: request.method }
  if (request.headers !== undefined) args.headers = request.headers
  if (request.body !== undefined) args.body = request.body
  return invoke('proxy_api', args)
}

// A port the user left empty goes out as null, which the native side refuses.
export const tcpPing = (host: string, port: number | null) => invoke<PingReport>('tcp_ping', { host, port })
export const testNetworkConnection = () => invoke<NetworkTestReport>('test_network_connection')
export const getLocalPorts = () => invoke<LocalPortsReport>('get_local_ports')

export const startLocalOauthServer = () => invoke<string>('start_local_oauth_server')
export const oauthCallback = (code: string, redirectUrl?: string) =>
  invoke<OAuthResponse>('oauth_callback', redirectUrl === undefined ? { code } : { code, redirectUrl })

export const keloRequestLogin = () => invoke<RequestLoginData>('kelo_request_login')
export const keloWaitAuthorization = (requestUuid: string) =>
  invoke<string>('kelo_wait_authorization', { requestUuid })
export const keloCancelWait = (requestUuid: string) => invoke<null>('kelo_cancel_wait', { requestUuid })
export const keloPollLogin = (requestUuid: string) => invoke<string>('kelo_poll_login', { requestUuid })
export const keloGeneratePublicKey = () => invoke<string>('kelo_generate_public_key')

// Self-update
export const checkUpdate = () => invoke<UpdateInfo | null>('check_update')
export const downloadAndInstallUpdate = () => invoke<null>('download_and_install_update')
export const installUpdate = () => invoke<null>('install_update')
