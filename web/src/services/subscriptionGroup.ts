import type { Unlisten } from '../native/bridge'

// Subscriptions that end together. One whose answer was still on its way when the group
// ended is ended as soon as it is kept.
export function subscriptionGroup() {
  const held: Unlisten[] = []
  let ended = false
  const keep = (unlisten: Unlisten) => {
    if (ended) unlisten()
    else held.push(unlisten)
  }
  const end = () => {
    ended = true
    held.splice(0).forEach((unlisten) => unlisten())
  }
  return { keep, end }
}
