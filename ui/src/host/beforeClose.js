// The host calls window.__HOST_BEFORE_CLOSE__ when the main window is about to close, when its
// page is about to be replaced (a reload) and when the program is asked to end, and waits (at
// most 10 s) for the promise it returns: the page writes what it still holds. The hook answers
// true once every write has landed, or false once its own bound has passed with one still
// refused, before the host's wait ends, so that the host can ask whether to close anyway.
// Leaving a route within the page waits for the same work, within the same bound.
const flushers = new Set()

// Just within the host's 10 s, so that the answer comes before the host stops waiting, and a
// save that lands late in the wait (a lock ending 9 s after the close) is still told as stored.
export const BEFORE_CLOSE_BOUND_MS = 9800
// The pause between a refused attempt and the next.
export const RETRY_PAUSE_MS = 750
// A route change that has waited this long says that it is saving.
export const SAVING_NOTICE_MS = 250

/**
 * `flush()` writes what its page holds and settles once that has landed or been refused: false
 * (or a rejection) when something is still not stored.
 */
export function onBeforeClose(flush) {
  flushers.add(flush)
  return () => flushers.delete(flush)
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Every writer once; true when each has stored all it holds, false when one has not or the
// deadline passed first.
async function attempt(deadline) {
  let timer
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), Math.max(0, deadline - Date.now()))
  })
  try {
    const outcomes = await Promise.race([
      Promise.allSettled([...flushers].map(async (flush) => flush())),
      late,
    ])
    return (
      outcomes !== null &&
      outcomes.every((outcome) => outcome.status === 'fulfilled' && outcome.value !== false)
    )
  } finally {
    clearTimeout(timer)
  }
}

/** Runs every writer, again after each refusal; resolves to whether all landed within the bound. */
export async function beforeClose(bound = BEFORE_CLOSE_BOUND_MS) {
  const deadline = Date.now() + bound
  for (;;) {
    if (await attempt(deadline)) return true
    const left = deadline - Date.now()
    if (left <= 0) return false
    await pause(Math.min(RETRY_PAUSE_MS, left))
    if (Date.now() >= deadline) return false
  }
}

/**
 * `tell.saving()` when a route change has waited a moment, `tell.saved()` when its wait is over,
 * `tell.unsaved()` once the next page is shown while a write is still not stored.
 */
export function installBeforeClose(target = window, router = null, tell = {}) {
  target.__HOST_BEFORE_CLOSE__ = () => beforeClose()
  if (!router) return
  let unsaved = false
  router.beforeEach(async () => {
    const notice = setTimeout(() => tell.saving?.(), SAVING_NOTICE_MS)
    let stored
    try {
      stored = await beforeClose()
    } finally {
      clearTimeout(notice)
    }
    tell.saved?.()
    unsaved = !stored
  })
  router.afterEach(() => {
    if (!unsaved) return
    unsaved = false
    tell.unsaved?.()
  })
}
