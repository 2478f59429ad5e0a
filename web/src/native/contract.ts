// Made by web/scripts/contract.mjs from contract/contract.json (npm run contract); not edited by hand.
import type {
  AutoStartDiagnostic,
  LocalPortsReport,
  LogPayload,
  NetworkTestReport,
  OAuthAuthEvent,
  OAuthCodeEvent,
  OAuthResponse,
  PingReport,
  ProxyApiAnswer,
  RequestLoginData,
  TunnelEventPayload,
  UpdateInfo,
} from '../services/types'

// The arguments each program command reads.
export interface CommandArgs {
  get_env: { key: string }
  set_env: { key: string; value: string }
  get_build_info: Record<string, never>
  get_qel_version: Record<string, never>
  get_system_info: Record<string, never>
  get_detailed_system_info: Record<string, never>
  get_app_data_dir: Record<string, never>
  open_app_data_dir: Record<string, never>
  emit_event: { event: string; payload: unknown }
  exit_app: Record<string, never>
  toggle_auto_start: { enable: boolean }
  check_auto_start: Record<string, never>
  debug_auto_start: Record<string, never>
  check_and_download: Record<string, never>
  download_frpc: Record<string, never>
  get_frpc_cli_version: Record<string, never>
  get_frpc_version: Record<string, never>
  start_frpc_instance: { id: string; token: string; tunnelId: string }
  stop_frpc_instance: { id: string }
  check_frpc_status: { id: string }
  kill_all_processes: Record<string, never>
  check_proxy_bypass: Record<string, never>
  proxy_api: { url: string; method: string; headers?: unknown; body?: unknown }
  tcp_ping: { host: string; port: number }
  test_network_connection: Record<string, never>
  get_local_ports: Record<string, never>
  start_local_oauth_server: Record<string, never>
  oauth_callback: { code: string; redirectUrl?: string | null }
  kelo_request_login: Record<string, never>
  kelo_wait_authorization: { requestUuid: string }
  kelo_cancel_wait: { requestUuid: string }
  kelo_poll_login: { requestUuid: string }
  kelo_generate_public_key: Record<string, never>
  check_update: Record<string, never>
  download_and_install_update: Record<string, never>
  install_update: Record<string, never>
}

// What each program command answers.
export interface CommandAnswers {
  get_env: string | null
  set_env: null
  get_build_info: string
  get_qel_version: string
  get_system_info: string
  get_detailed_system_info: string
  get_app_data_dir: string
  open_app_data_dir: null
  emit_event: null
  exit_app: null
  toggle_auto_start: null
  check_auto_start: boolean
  debug_auto_start: AutoStartDiagnostic
  check_and_download: string
  download_frpc: string
  get_frpc_cli_version: string
  get_frpc_version: string
  start_frpc_instance: string
  stop_frpc_instance: null
  check_frpc_status: boolean
  kill_all_processes: null
  check_proxy_bypass: boolean
  proxy_api: ProxyApiAnswer
  tcp_ping: PingReport
  test_network_connection: NetworkTestReport
  get_local_ports: LocalPortsReport
  start_local_oauth_server: string
  oauth_callback: OAuthResponse
  kelo_request_login: RequestLoginData
  kelo_wait_authorization: string
  kelo_cancel_wait: null
  kelo_poll_login: string
  kelo_generate_public_key: string
  check_update: UpdateInfo | null
  download_and_install_update: null
  install_update: null
}

export type CommandName = keyof CommandAnswers

// The events the native side delivers to the page, by name, with their payloads.
export interface NativeEvents {
  'log': LogPayload
  [name: `frpc-log-${string}`]: LogPayload
  'tunnel-event': TunnelEventPayload
  'need_download': boolean
  'redirect_to_settings': string
  'update-progress': string
  'update-status': string
  'update-error': string
  'oauth-code': OAuthCodeEvent
  'oauth-auth': OAuthAuthEvent
  'second-instance': string[]
  'deep-link://new-url': string[]
  'webview://created': { label: string }
  'webview://error': { label: string; error: string }
  'window://close-requested': { label: string }
  'window://resized': { label: string; width: number; height: number }
}

export type EventName = keyof NativeEvents
