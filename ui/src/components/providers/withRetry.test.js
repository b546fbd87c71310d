import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { withRetry } from './withRetry.js'

describe('withRetry', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(console, 'log').mockImplementation(() => {})
  })
  afterEach(() => vi.useRealTimers())

  it('waits 1000 ms after the first failure and 2000 ms after the second, then passes the third on', async () => {
    const starts = []
    const t0 = Date.now()
    const task = vi.fn(async () => {
      starts.push(Date.now() - t0)
      throw 'still failing'
    })
    const outcome = withRetry(task).catch((failure) => failure)
    await vi.advanceTimersByTimeAsync(3000)
    await expect(outcome).resolves.toBe('still failing')
    expect(starts).toEqual([0, 1000, 3000])
    expect(console.log.mock.calls).toEqual([
      ['Retry attempt 1 failed, waiting 1000ms before next attempt'],
      ['Retry attempt 2 failed, waiting 2000ms before next attempt'],
    ])
  })

  it('answers the first success', async () => {
    const task = vi.fn().mockRejectedValueOnce(new Error('once')).mockResolvedValue('done')
    const outcome = withRetry(task)
    await vi.advanceTimersByTimeAsync(1000)
    await expect(outcome).resolves.toBe('done')
    expect(task).toHaveBeenCalledTimes(2)
  })

  it('runs a task given one attempt only once', async () => {
    const task = vi.fn().mockRejectedValue(new Error('no'))
    await expect(withRetry(task, 1)).rejects.toThrow('no')
    expect(task).toHaveBeenCalledTimes(1)
  })
})
