// The start of one tunnel from a link: its outcome is read from the client's output, or
// from its process state when the output stays silent.
import { errorText, listen, type Unlisten } from '../native/bridge'
import { checkFrpcStatus, startFrpcInstance } from '../native/commands'
import { stripEscapes } from './ansi'

export type QuickStartOutcome =
  | { ok: true; line: string }
  | { ok: false; text: string; timedOut?: boolean }

export const QUICK_START_WAIT_MS = 5000
export const RUNNING_SILENT = '进程已运行但未收到日志事件，启动结果未知'
export const START_TIMED_OUT = '启动超时，请检查日志。'

const SUCCESS = /启动成功|start.*success|success for proxy/i
const FAILURE = /启动失败:\s*(.*)$/

// What one output line says about the start, or null when it says nothing; its text
// without the client's escape codes.
export function readStartLine(raw: string): QuickStartOutcome | null {
  const line = stripEscapes(raw)
  if (SUCCESS.test(line)) return { ok: true, line }
  if (!line.includes('启动失败')) return null
  const m = FAILURE.exec(line)
  return { ok: false, text: (m ? m[1] : line).trim() }
}

// Races the tunnel's output against a timer; starts the client only when it does not run
// yet. Rejects only when the output cannot be subscribed to.
export async function raceQuickStart(
  proxy: string,
  user: string,
  waitMs = QUICK_START_WAIT_MS,
): Promise<QuickStartOutcome> {
  let settle!: (o: QuickStartOutcome) => void
  const outcome = new Promise<QuickStartOutcome>((r) => (settle = r))
  let settled = false
  let timer: ReturnType<typeof setTimeout> | undefined
  let unlisten: Unlisten | undefined
  const finish = (o: QuickStartOutcome) => {
    if (settled) return
    settled = true
    clearTimeout(timer)
    unlisten?.()
    settle(o)
  }

  const subscription = await listen(`frpc-log-${proxy}`, (e) => {
    const line = e.payload?.message
    if (typeof line !== 'string') return
    const read = readStartLine(line)
    if (read) finish(read)
  })
  unlisten = subscription
  if (settled) subscription()

  timer = setTimeout(async () => {
    try {
      const running = await checkFrpcStatus(proxy)
      finish(running ? { ok: false, text: RUNNING_SILENT } : { ok: false, text: START_TIMED_OUT, timedOut: true })
    } catch {
      finish({ ok: false, text: START_TIMED_OUT, timedOut: true })
    }
  }, waitMs)

  try {
    if (!(await checkFrpcStatus(proxy)) && !settled) await startFrpcInstance(proxy, user, proxy)
  } catch (err) {
    finish({ ok: false, text: errorText(err) })
  }
  return outcome
}
