// The page's only door to the native side: DOM events on `document` whose details are JSON
// strings, answered by the bridge script that the shell injects into its own script world.
// Everything crosses in runs: the calls of one task go in one DOM event, and each reply event
// and each events event carries a JSON array of answers or of native events.

import type { EventName, NativeEvents } from './contract'

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json }
export type Args = Record<string, unknown>

type Pending = { resolve: (value: any) => void; reject: (error: unknown) => void }

export interface BridgeEvent<T = unknown> {
  event: string
  id: number
  payload: T
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void

const CALL = 'pq-bridge:call'
const REPLY = 'pq-bridge:reply'
const EVENTS = 'pq-bridge:events'

let nextId = 1
const pending = new Map<number, Pending>()
const handlers = new Map<number, { event: string; handler: EventHandler<any> }>()
let wired: Document | null = null

function parse(detail: unknown): any {
  if (typeof detail !== 'string') return undefined
  try {
    return JSON.parse(detail)
  } catch {
    return undefined
  }
}

function settle(msg: any) {
  if (!msg || typeof msg.id !== 'number') return
  const call = pending.get(msg.id)
  if (!call) return
  pending.delete(msg.id)
  if (msg.ok === true) call.resolve(msg.value ?? null)
  else call.reject(msg.error ?? null)
}

function onReply(e: Event) {
  const run = parse((e as CustomEvent).detail)
  if (!Array.isArray(run)) return
  for (const msg of run) settle(msg)
}

function handle(msg: any) {
  if (!msg || typeof msg.id !== 'number') return
  const entry = handlers.get(msg.id)
  if (!entry || entry.event !== msg.event) return
  try {
    entry.handler({ event: msg.event, id: msg.id, payload: msg.payload })
  } catch (err) {
    console.error('事件处理出错:', msg.event, err)
  }
}

function onEvents(e: Event) {
  const run = parse((e as CustomEvent).detail)
  if (!Array.isArray(run)) return
  for (const msg of run) handle(msg)
}

function wire() {
  if (wired === document) return
  document.addEventListener(REPLY, onReply)
  document.addEventListener(EVENTS, onEvents)
  wired = document
}

// The calls of this task, each as its JSON text, sent together once the task's own work ends.
let outgoing: string[] = []

function sendOutgoing() {
  const texts = outgoing
  outgoing = []
  document.dispatchEvent(new CustomEvent(CALL, { detail: `[${texts.join(',')}]` }))
}

// Resolves with the command's JSON value; rejects with the error value as the shell sent it
// (as a rule the user's error text).
export function invoke<T = any>(cmd: string, args: Args = {}): Promise<T> {
  wire()
  const id = nextId++
  return new Promise<T>((resolve, reject) => {
    let text: string
    try {
      text = JSON.stringify({ id, cmd, args })
    } catch (err) {
      reject(err instanceof Error ? err.message : String(err))
      return
    }
    pending.set(id, { resolve, reject })
    if (outgoing.length === 0) queueMicrotask(sendOutgoing)
    outgoing.push(text)
  })
}

export type Unlisten = () => void

// Only the contract's events can be listened for, each handler typed by its event's payload.
export async function listen<E extends EventName>(event: E, handler: EventHandler<NativeEvents[E]>): Promise<Unlisten> {
  wire()
  const id = nextId++
  // Registered before the call so that an event delivered right after the answer is not lost.
  handlers.set(id, { event, handler })
  try {
    await invoke('plugin:event|listen', { event, handler: id })
  } catch (err) {
    handlers.delete(id)
    throw err
  }
  let done = false
  return () => {
    if (done) return
    done = true
    handlers.delete(id)
    invoke('plugin:event|unlisten', { event, eventId: id }).catch((err) =>
      console.warn('取消事件监听失败:', event, err),
    )
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null })
}

// The text of a failure, whatever shape it arrived in.
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  if (err && typeof err === 'object' && typeof (err as any).message === 'string') return (err as any).message
  try {
    return JSON.stringify(err)
  } catch {
    return String(err)
  }
}
