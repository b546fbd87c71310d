// Saves of one flow never overlap: while one is in flight the newest document waits, and the
// documents it replaced are settled with it, since it holds their changes too. So an older
// document can never land after a newer one. A document whose save failed stays owed until a
// save of it or of a newer one lands; `retry` sends it again.

// A payload given as a function is built only when it is sent (or sealed): changes made while
// a save is in flight then cost one document, not one each.
const built = (payload) => (typeof payload === 'function' ? payload() : payload)

/**
 * `send(key, payload)` stores one document and returns a promise. `save(key, payload)` returns
 * a promise that settles when a document at least as new as `payload` has been stored (or failed).
 */
export function createSaveQueue(send) {
  const lanes = new Map()
  const owed = new Map()
  let idleWaiters = []

  async function drain(key, lane) {
    lane.running = true
    while (lane.next) {
      const { waiters } = lane.next
      const payload = built(lane.next.payload)
      lane.next = null
      try {
        const value = await send(key, payload)
        owed.delete(key)
        for (const waiter of waiters) waiter.resolve(value)
      } catch (failure) {
        // Owed in place of any older one; a newer document waiting behind it takes over the debt.
        owed.set(key, payload)
        for (const waiter of waiters) waiter.reject(failure)
      }
    }
    lane.running = false
    lanes.delete(key)
    if (lanes.size === 0) {
      const waiting = idleWaiters
      idleWaiters = []
      for (const resolve of waiting) resolve()
    }
  }

  // Builds a waiting payload now, for a caller whose state is about to change under it.
  function seal(key) {
    const next = lanes.get(key)?.next
    if (next && typeof next.payload === 'function') next.payload = next.payload()
  }

  // Resolves once no save of any flow is in flight or waiting.
  function idle() {
    if (lanes.size === 0) return Promise.resolve()
    return new Promise((resolve) => idleWaiters.push(resolve))
  }

  function save(key, payload) {
    let lane = lanes.get(key)
    if (!lane) {
      lane = { running: false, next: null }
      lanes.set(key, lane)
    }
    return new Promise((resolve, reject) => {
      if (lane.next) {
        lane.next.payload = payload
        lane.next.waiters.push({ resolve, reject })
      } else {
        lane.next = { payload, waiters: [{ resolve, reject }] }
      }
      if (!lane.running) drain(key, lane)
    })
  }

  // Sends every owed document again whose key has no save in flight or waiting: that save holds
  // the same changes or newer ones. Answers one promise per document sent, as `save` does.
  function retry() {
    const attempts = []
    for (const [key, payload] of owed) {
      if (!lanes.has(key)) attempts.push(save(key, payload))
    }
    return attempts
  }

  return {
    save,
    seal,
    idle,
    retry,
    busy: (key) => lanes.has(key),
    owes: (key) => owed.has(key),
    // The owed document itself, as it was sent.
    owedPayload: (key) => owed.get(key),
  }
}

/** One pending call of `fn`, restarted by every `schedule`; `flush` runs a pending call now. */
export function createDebouncer(fn, delay) {
  let timer = null

  function schedule() {
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      fn()
    }, delay)
  }

  function cancel() {
    if (timer === null) return false
    clearTimeout(timer)
    timer = null
    return true
  }

  function flush() {
    if (cancel()) fn()
  }

  return { schedule, cancel, flush, pending: () => timer !== null }
}
