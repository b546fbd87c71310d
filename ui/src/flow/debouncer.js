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
