import { afterEach, describe, expect, test, vi } from 'vitest'
import { createDebouncer } from './debouncer.js'

describe('createDebouncer', () => {
  afterEach(() => vi.useRealTimers())

  test('several schedules make one call, 2000 ms after the last', () => {
    vi.useFakeTimers()
    const fn = vi.fn()
    const debounced = createDebouncer(fn, 2000)
    debounced.schedule()
    vi.advanceTimersByTime(1500)
    debounced.schedule()
    vi.advanceTimersByTime(1500)
    debounced.schedule()
    vi.advanceTimersByTime(1999)
    expect(fn).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(fn).toHaveBeenCalledTimes(1)
    expect(debounced.pending()).toBe(false)
  })

  test.each([
    ['flush runs a pending call at once', 'flush', 1],
    ['cancel drops it', 'cancel', 0],
  ])('%s', (_, action, calls) => {
    vi.useFakeTimers()
    const fn = vi.fn()
    const debounced = createDebouncer(fn, 2000)
    debounced.schedule()
    debounced[action]()
    expect(fn).toHaveBeenCalledTimes(calls)
    vi.advanceTimersByTime(5000)
    expect(fn).toHaveBeenCalledTimes(calls)
    debounced.flush()
    expect(fn).toHaveBeenCalledTimes(calls)
  })
})
