// The host calls window.__HOST_BEFORE_CLOSE__ when the main window is about to close or its page
// is about to be replaced (a reload), and waits (for a bounded time) for the promise it returns:
// the page writes what it still holds. Leaving a route within the page waits for the same work,
// within the same bound.
const flushers = new Set()

export const BEFORE_CLOSE_BOUND_MS = 10000

export function onBeforeClose(flush) {
  flushers.add(flush)
  return () => flushers.delete(flush)
}

/** Runs every writer; resolves once all have settled, or once the bound has passed. */
export async function beforeClose(bound = BEFORE_CLOSE_BOUND_MS) {
  let timer
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, bound)
  })
  try {
    await Promise.race([Promise.allSettled([...flushers].map(async (flush) => flush())), late])
  } finally {
    clearTimeout(timer)
  }
}

export function installBeforeClose(target = window, router = null) {
  target.__HOST_BEFORE_CLOSE__ = () => beforeClose()
  router?.beforeEach(async () => {
    await beforeClose()
  })
}
