// The host calls window.__HOST_BEFORE_CLOSE__ when the main window is about to close or its page
// is about to be replaced (a reload), and waits (for a bounded time) for the promise it returns:
// the page writes what it still holds.
const flushers = new Set()

export function onBeforeClose(flush) {
  flushers.add(flush)
  return () => flushers.delete(flush)
}

export function installBeforeClose(target = window) {
  target.__HOST_BEFORE_CLOSE__ = async () => {
    await Promise.allSettled([...flushers].map((flush) => flush()))
  }
}
