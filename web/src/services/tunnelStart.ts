// The outcome of one tunnel start on the list: the client's own success line (through the
// log service), its failure line, the start command's refusal, or what the process table
// says after 25 seconds, whichever comes first.
import { errorText, listen } from '../native/bridge'
import { checkFrpcStatus, emitEvent, startFrpcInstance } from '../native/commands'
import { stripEscapes } from './ansi'

export const START_TIMEOUT_MS = 25_000

export const FEEDBACK_WARNING = '若要反馈问题，请勿截图此弹窗，请向技术支持提供报错日志。'

export interface StartOutcome {
  ok: boolean
  message: string
  // The outcome came from the timer: the user is told how to report it.
  timedOut: boolean
}

const FAILED = '启动失败'

// The reason of a client line that reports a failed start, without the client's escape
// codes, or null for any other line.
export function startFailureText(raw: string): string | null {
  const line = stripEscapes(raw)
  const at = line.indexOf(FAILED)
  if (at < 0) return null
  const colon = line.indexOf(`${FAILED}:`)
  return (colon < 0 ? line : line.slice(colon + FAILED.length + 1)).trim()
}

export interface StartRequest {
  id: string
  name: string
  token: string
  timeoutMs?: number
}

// Settles once; the success listener, the output subscription and the timer end with it.
export async function raceTunnelStart({ id, name, token, timeoutMs = START_TIMEOUT_MS }: StartRequest): Promise<StartOutcome> {
  let settle: (o: StartOutcome) => void = () => {}
  const outcome = new Promise<StartOutcome>((resolve) => (settle = resolve))
  let settled = false
  const cleanups: Array<() => void> = []
  const finish = (o: StartOutcome) => {
    if (settled) return
    settled = true
    for (const c of cleanups.splice(0)) c()
    settle(o)
  }

  // In place before the client starts, so that an early failure line is heard.
  const unlisten = await listen(`frpc-log-${id}`, (e) => {
    const line = (e.payload as any)?.message
    if (typeof line !== 'string') return
    const reason = startFailureText(line)
    if (reason !== null) finish({ ok: false, message: reason, timedOut: false })
  })
  cleanups.push(unlisten)

  const successEvent = `tunnel-${id}-success`
  const onSuccess = (e: Event) => {
    const message = (e as CustomEvent).detail?.message
    finish({ ok: true, message: typeof message === 'string' && message ? message : '隧道启动成功', timedOut: false })
  }
  window.addEventListener(successEvent, onSuccess)
  cleanups.push(() => window.removeEventListener(successEvent, onSuccess))

  const timer = setTimeout(async () => {
    try {
      const running = await checkFrpcStatus(id)
      finish({
        ok: false,
        message: running ? '进程已运行但未收到日志事件，启动结果未知' : '启动超时，请检查日志',
        timedOut: true,
      })
    } catch (err) {
      finish({ ok: false, message: `启动超时: ${errorText(err)}`, timedOut: true })
    }
  }, timeoutMs)
  cleanups.push(() => clearTimeout(timer))

  emitEvent('tunnel-event', { type: 'start', tunnelId: id, tunnelName: name }).catch((err) =>
    console.error('发送隧道事件失败:', err),
  )
  // A status query forgets a client that has already exited (one that just failed), so that
  // the start is not refused as running; a client that does run is still refused.
  checkFrpcStatus(id)
    .catch(() => false)
    .then(() => (settled ? undefined : startFrpcInstance(id, token, id)))
    .catch((err) => finish({ ok: false, message: errorText(err), timedOut: false }))
  return outcome
}
