// The program's own commands, one typed function each; their arguments and answers are the
// contract's (contract.ts, made from contract/contract.json). Every function rejects with the
// native error value (as a rule a text).
import { invoke } from './bridge'
import type { CommandAnswers, CommandArgs, CommandName, NativeEvents } from './contract'
import type { FrpcCliVersion, ProxyApiAnswer } from '../services/types'

const call = <C extends CommandName>(cmd: C, args: CommandArgs[C]) => invoke<CommandAnswers[C]>(cmd, args)

// Tunnel ids travel as decimal text.
export type TunnelId = string | number

export type EnvKey = 'USE_DOH' | 'DOH_ADDR' | 'FRPC_FORCE_TLS' | 'FRPC_DEBUG' | 'BYPASS_PROXY'

// Environment settings
export const getEnv = (key: EnvKey) => call('get_env', { key })
export const setEnv = (key: EnvKey, value: string) => call('set_env', { key, value })

// System information
export const getBuildInfo = () => call('get_build_info', {})
export const getQelVersion = () => call('get_qel_version', {})
export const getSystemInfo = () => call('get_system_info', {})
export const getDetailedSystemInfo = () => call('get_detailed_system_info', {})
export const getAppDataDir = () => call('get_app_data_dir', {})
export const openAppDataDir = () => call('open_app_data_dir', {})
export const checkProxyBypass = () => call('check_proxy_bypass', {})

// Start at login
export const toggleAutoStart = (enable: boolean) => call('toggle_auto_start', { enable })
export const checkAutoStart = () => call('check_auto_start', {})
export const debugAutoStart = () => call('debug_auto_start', {})

// Events the page sends to every listener, itself included.
export type PageEvents = Pick<NativeEvents, 'log' | 'tunnel-event'>
export function emitEvent<E extends keyof PageEvents>(event: E, payload: PageEvents[E]): Promise<null> {
  return call('emit_event', { event, payload })
}
export const exitApp = () => call('exit_app', {})

// Tunnel client
export const checkAndDownload = () => call('check_and_download', {})
export const downloadFrpc = () => call('download_frpc', {})
export const getFrpcVersion = () => call('get_frpc_version', {})

// The command answers a JSON text; a text that is not the record rejects like a failed call.
export async function getFrpcCliVersion(): Promise<FrpcCliVersion> {
  const text = await call('get_frpc_cli_version', {})
  const parsed = JSON.parse(text)
  const fields = ['filename', 'path', 'version'] as const
  if (!parsed || typeof parsed !== 'object' || fields.some((f) => typeof parsed[f] !== 'string')) {
    throw new Error(`无法读取 frpc 版本信息: ${text}`)
  }
  return { filename: parsed.filename, path: parsed.path, version: parsed.version }
}

export const startFrpcInstance = (id: TunnelId, token: string, tunnelId: TunnelId = id) =>
  call('start_frpc_instance', { id: String(id), token, tunnelId: String(tunnelId) })
export const stopFrpcInstance = (id: TunnelId) => call('stop_frpc_instance', { id: String(id) })
export const checkFrpcStatus = (id: TunnelId) => call('check_frpc_status', { id: String(id) })
export const killAllProcesses = () => call('kill_all_processes', {})

// Service access
export interface ProxyApiRequest {
  url: string
  method: string
  headers?: Record<string, string>
  body?: unknown
}
export function proxyApi<T = unknown>(request: ProxyApiRequest): Promise<ProxyApiAnswer<T>> {
  const args: CommandArgs['proxy_api'] = { url: request.url, method: request.method }
  if (request.headers !== undefined) args.headers = request.headers
  if (request.body !== undefined) args.body = request.body
  return call('proxy_api', args) as Promise<ProxyApiAnswer<T>>
}

// A port the user left empty goes out as null, which the native side refuses.
export const tcpPing = (host: string, port: number | null) =>
  call('tcp_ping', { host, port } as CommandArgs['tcp_ping'])
export const testNetworkConnection = () => call('test_network_connection', {})
export const getLocalPorts = () => call('get_local_ports', {})

export const startLocalOauthServer = () => call('start_local_oauth_server', {})
export const oauthCallback = (code: string, redirectUrl?: string) =>
  call('oauth_callback', redirectUrl === undefined ? { code } : { code, redirectUrl })

export const keloRequestLogin = () => call('kelo_request_login', {})
export const keloWaitAuthorization = (requestUuid: string) =>
  call('kelo_wait_authorization', { requestUuid })
export const keloCancelWait = (requestUuid: string) => call('kelo_cancel_wait', { requestUuid })
export const keloPollLogin = (requestUuid: string) => call('kelo_poll_login', { requestUuid })
export const keloGeneratePublicKey = () => call('kelo_generate_public_key', {})

// Self-update
export const checkUpdate = () => call('check_update', {})
export const downloadAndInstallUpdate = () => call('download_and_install_update', {})
export const installUpdate = () => call('install_update', {})
