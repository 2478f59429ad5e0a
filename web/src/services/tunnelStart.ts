// The outcome of one tunnel start, whichever comes first: a line of the client's output, the
// start command's refusal, or what the process table says once the wait is over. The list's
// starts hear success from the log service and wait 25 seconds; a quick start reads success
// from the output itself and waits 5.
import { errorText, listen } from '../native/bridge'
import { checkFrpcStatus, emitEvent, startFrpcInstance } from '../native/commands'
import { stripEscapes } from './ansi'

export const START_TIMEOUT_MS = 25_000
export const QUICK_START_WAIT_MS = 5000

export const RUNNING_SILENT = '进程已运行但未收到日志事件，启动结果未知'
export const QUICK_START_TIMED_OUT = '启动超时，请检查日志。'
export const FEEDBACK_WARNING = '若要反馈问题，请勿截图此弹窗，请向技术支持提供报错日志。'

export interface StartOutcome {
  ok: boolean
  // The success line, or what went wrong.
  message: string
  // The user is told how to report it.
  timedOut: boolean
}

const FAILED = '启动失败'
const QUICK_SUCCESS = /启动成功|start.*success|success for proxy/i

const failure = (message: string, timedOut = false): StartOutcome => ({ ok: false, message, timedOut })

// The reason of a client line that reports a failed start, without the client's escape
// codes, or null for any other line.
export function startFailureText(raw: string): string | null {
  const line = stripEscapes(raw)
  const at = line.indexOf(FAILED)
  if (at < 0) return null
  const colon = line.indexOf(`${FAILED}:`)
  return (colon < 0 ? line : line.slice(colon + FAILED.length + 1)).trim()
}

function readFailureLine(raw: string): StartOutcome | null {
  const reason = startFailureText(raw)
  return reason === null ? null : failure(reason)
}

// What one output line says about a quick start, or null when it says nothing.
export function readStartLine(raw: string): StartOutcome | null {
  const line = stripEscapes(raw)
  return QUICK_SUCCESS.test(line) ? { ok: true, message: line, timedOut: false } : readFailureLine(line)
}

interface Race {
  id: string
  token: string
  waitMs: number
  readLine: (raw: string) => StartOutcome | null
  // Success also comes as the log service's page event "tunnel-<id>-success".
  successEvent: boolean
  // A client that already runs is left alone, its outcome read from its output or the wait;
  // otherwise the start command is asked anyway and refuses it.
  leaveRunning: boolean
  // The outcome when the wait is over: the process state, or the error of asking for it.
  silence: (state: { running: boolean } | { failed: unknown }) => StartOutcome
  // Once the race is armed, right before the client starts.
  armed?: () => void
}

// Settles once; the output subscription, the success listener and the timer end with it.
// Rejects only when the output cannot be subscribed to, before anything starts.
async function raceStart(r: Race): Promise<StartOutcome> {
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

  // In place before the client starts, so that an early line is heard.
  const unlisten = await listen(`frpc-log-${r.id}`, (e) => {
    const line = (e.payload as any)?.message
    if (typeof line !== 'string') return
    const read = r.readLine(line)
    if (read) finish(read)
  })
  // A line delivered while the subscription was being answered may have settled it already.
  if (settled) {
    unlisten()
    return outcome
  }
  cleanups.push(unlisten)

  if (r.successEvent) {
    const name = `tunnel-${r.id}-success`
    const onSuccess = (e: Event) => {
      const message = (e as CustomEvent).detail?.message
      finish({ ok: true, message: typeof message === 'string' && message ? message : '隧道启动成功', timedOut: false })
    }
    window.addEventListener(name, onSuccess)
    cleanups.push(() => window.removeEventListener(name, onSuccess))
  }

  const timer = setTimeout(async () => {
    try {
      finish(r.silence({ running: await checkFrpcStatus(r.id) }))
    } catch (err) {
      finish(r.silence({ failed: err }))
    }
  }, r.waitMs)
  cleanups.push(() => clearTimeout(timer))

  r.armed?.()
  // The status query comes first either way: it also forgets a client that has already
  // exited (one that just failed), so that the start is not refused as running.
  const running = r.leaveRunning ? checkFrpcStatus(r.id) : checkFrpcStatus(r.id).then(() => false, () => false)
  running
    .then((runs) => (runs || settled ? undefined : startFrpcInstance(r.id, r.token, r.id)))
    .catch((err) => finish(failure(errorText(err))))
  return outcome
}

export interface StartRequest {
  id: string
  name: string
  token: string
  timeoutMs?: number
}

// A start from the tunnel list.
export function raceTunnelStart({ id, name, token, timeoutMs = START_TIMEOUT_MS }: StartRequest): Promise<StartOutcome> {
  return raceStart({
    id,
    token,
    waitMs: timeoutMs,
    readLine: readFailureLine,
    successEvent: true,
    leaveRunning: false,
    silence: (state) =>
      'failed' in state
        ? failure(`启动超时: ${errorText(state.failed)}`, true)
        : failure(state.running ? RUNNING_SILENT : '启动超时，请检查日志', true),
    armed: () =>
      void emitEvent('tunnel-event', { type: 'start', tunnelId: id, tunnelName: name }).catch((err) =>
        console.error('发送隧道事件失败:', err),
      ),
  })
}

// A start from a quick-start link; a tunnel that already runs is not started again.
export function raceQuickStart(proxy: string, user: string, waitMs = QUICK_START_WAIT_MS): Promise<StartOutcome> {
  return raceStart({
    id: proxy,
    token: user,
    waitMs,
    readLine: readStartLine,
    successEvent: false,
    leaveRunning: true,
    silence: (state) =>
      'running' in state && state.running ? failure(RUNNING_SILENT) : failure(QUICK_START_TIMED_OUT, true),
  })
}
