// Turns taken one at a time, in arrival order, with a short queue behind the one being
// served: a burst of requests never holds more than `capacity` of them waiting.

// Ends a turn and lets the next one start; a second call does nothing.
export type EndTurn = () => void

export interface TurnQueue {
  // The turn, once it comes; null at once when the queue is full.
  take(): Promise<EndTurn> | null
  readonly waiting: number
}

export function turnQueue(capacity: number): TurnQueue {
  let busy = false
  const waiting: Array<(end: EndTurn) => void> = []

  function turn(): EndTurn {
    let ended = false
    return () => {
      if (ended) return
      ended = true
      const next = waiting.shift()
      if (next) next(turn())
      else busy = false
    }
  }

  return {
    take() {
      if (!busy) {
        busy = true
        return Promise.resolve(turn())
      }
      if (waiting.length >= capacity) return null
      return new Promise<EndTurn>((resolve) => waiting.push(resolve))
    },
    get waiting() {
      return waiting.length
    },
  }
}
