// The host calls window.__HOST_BEFORE_CLOSE__ when the main window is about to close, when its
// page is about to be replaced (a reload) and when the program is asked to end, and waits (at
// most 10 s) for the promise it returns: the page writes what it still holds. The hook answers
// true once every write has landed, or false once its own bound has passed with one still
// refused, before the host's wait ends, so that the host can ask whether to close anyway, or
// 'kept' when every writer still refused has kept what it holds for the next page (a reload
// takes it back; a close still asks). Leaving a route within the page waits for the same work,
// within the same bound.
import { START_LOCATION } from 'vue-router'

// flush → keep (or null).
const flushers = new Map()

// Just within the host's 10 s, so that the answer comes before the host stops waiting, and a
// save that lands late in the wait (a lock ending 9 s after the close) is still told as stored.
export const BEFORE_CLOSE_BOUND_MS = 9800
// The pause between a refused attempt and the next.
export const RETRY_PAUSE_MS = 750
// A route change that has waited this long says that it is saving.
export const SAVING_NOTICE_MS = 250

/**
 * `flush()` writes what its page holds and settles once that has landed or been refused: false
 * (or a rejection) when something is still not stored. `keep()`, called when the close hook's
 * bound has passed with the writer still refused, puts what it holds where the next page finds
 * it and answers whether it could.
 */
export function onBeforeClose(flush, keep = null) {
  flushers.set(flush, keep)
  return () => flushers.delete(flush)
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Every writer once; answers those that have not stored all they hold (all of them when the
// deadline passed first).
async function attempt(deadline) {
  let timer
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), Math.max(0, deadline - Date.now()))
  })
  const writers = [...flushers.keys()]
  try {
    const outcomes = await Promise.race([
      Promise.allSettled(writers.map(async (flush) => flush())),
      late,
    ])
    if (outcomes === null) return writers
    return writers.filter(
      (_, at) => outcomes[at].status !== 'fulfilled' || outcomes[at].value === false,
    )
  } finally {
    clearTimeout(timer)
  }
}

// Runs every writer, again after each refusal; answers those still refused when the bound ends.
async function refusedWithin(bound) {
  const deadline = Date.now() + bound
  for (;;) {
    const refused = await attempt(deadline)
    if (refused.length === 0) return refused
    const left = deadline - Date.now()
    if (left <= 0) return refused
    await pause(Math.min(RETRY_PAUSE_MS, left))
    if (Date.now() >= deadline) return refused
  }
}

/** Runs every writer, again after each refusal; resolves to whether all landed within the bound. */
export async function beforeClose(bound = BEFORE_CLOSE_BOUND_MS) {
  return (await refusedWithin(bound)).length === 0
}

/** The close hook's answer: true, 'kept' when each writer still refused kept its work, or false. */
export async function closeAnswer(bound = BEFORE_CLOSE_BOUND_MS) {
  const refused = await refusedWithin(bound)
  if (refused.length === 0) return true
  const kept = refused.map((flush) => {
    try {
      return flushers.get(flush)?.() === true
    } catch (error) {
      console.error('Could not keep the unsaved work for the next page:', error)
      return false
    }
  })
  return kept.every(Boolean) ? 'kept' : false
}

/**
 * `tell.saving()` when a route change has waited a moment, `tell.saved()` when its wait is over,
 * `tell.unsaved()` once the next page is shown while a write is still not stored.
 */
export function installBeforeClose(target = window, router = null, tell = {}) {
  target.__HOST_BEFORE_CLOSE__ = () => closeAnswer()
  if (!router) return
  let unsaved = false
  router.beforeEach(async (to, from) => {
    // The page's first route has nothing to leave: the start-up is not held up by a refusal.
    if (from === START_LOCATION) return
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
