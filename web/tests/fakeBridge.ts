// Plays the shell's bridge script on the same DOM channel the page uses.
type Handler = (args: any) => unknown

export interface Call {
  cmd: string
  args: any
}

export class FakeBridge {
  calls: Call[] = []
  commands = new Map<string, Handler>()
  listeners = new Map<number, string>()
  refuseListen = new Set<string>()
  // A subscription to a name held here is answered only once its promise settles.
  holdListen = new Map<string, Promise<unknown>>()
  // How many call events came, and how many reply events were sent.
  callEvents = 0
  replyEvents = 0
  lastCallText: string | undefined
  private onCall = (e: Event) => {
    this.callEvents++
    this.lastCallText = (e as CustomEvent).detail
    const sent = JSON.parse(this.lastCallText!)
    for (const msg of Array.isArray(sent) ? sent : [sent]) void this.handle(msg)
  }

  constructor() {
    document.addEventListener('pq-bridge:call', this.onCall)
  }

  stop() {
    document.removeEventListener('pq-bridge:call', this.onCall)
  }

  on(cmd: string, handler: Handler) {
    this.commands.set(cmd, handler)
    return this
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd)
  }

  listening(event: string) {
    return [...this.listeners.values()].filter((e) => e === event).length
  }

  // Delivers one emission to every handler registered for the name, as the shell does.
  fire(event: string, payload: unknown) {
    const run = [...this.listeners].filter(([, name]) => name === event).map(([id]) => ({ event, id, payload }))
    if (run.length > 0) this.send('pq-bridge:events', run)
  }

  // Answers as the bridge script does: a run of answers in one event.
  reply(...bodies: unknown[]) {
    this.replyEvents++
    this.send('pq-bridge:reply', bodies)
  }

  private send(type: string, body: unknown) {
    document.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(body) }))
  }

  private async handle(msg: { id: number; cmd: string; args: any }) {
    this.calls.push({ cmd: msg.cmd, args: msg.args })
    await Promise.resolve()
    try {
      let value: unknown = null
      if (msg.cmd === 'plugin:event|listen') {
        if (this.refuseListen.has(msg.args.event)) throw `plugin:event|listen not allowed: ${msg.args.event}`
        const held = this.holdListen.get(msg.args.event)
        if (held) {
          this.holdListen.delete(msg.args.event)
          await held
        }
        this.listeners.set(msg.args.handler, msg.args.event)
        value = msg.args.handler
      } else if (msg.cmd === 'plugin:event|unlisten') {
        this.listeners.delete(msg.args.eventId)
      } else if (msg.cmd === 'plugin:event|emit') {
        this.fire(msg.args.event, msg.args.payload)
      } else {
        const h = this.commands.get(msg.cmd)
        if (!h) throw `Command ${msg.cmd} not found`
        value = await h(msg.args)
      }
      this.reply({ id: msg.id, ok: true, value: value ?? null })
    } catch (error) {
      this.reply({ id: msg.id, ok: false, error })
    }
  }
}

// A promise with its settle functions, for answers the test releases itself.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

export const flush = () => new Promise<void>((r) => setTimeout(r, 0))
