import { afterEach, describe, expect, test, vi } from 'vitest'
import { deferred } from '../test-support/fakeHost.js'
import { createDebouncer, createSaveQueue } from './saveQueue.js'

describe('createSaveQueue', () => {
  test('a slow first save and three changes meanwhile make two saves; the last one is stored', async () => {
    const stored = new Map()
    const sent = []
    const gates = []
    const queue = createSaveQueue(async (key, doc) => {
      sent.push(doc)
      const gate = deferred()
      gates.push(gate)
      await gate.promise
      stored.set(key, doc)
    })
    const settled = []
    const changes = ['v1', 'v2', 'v3', 'v4'].map((doc) =>
      queue.save('flow', doc).then(() => settled.push(doc)),
    )
    expect(sent).toEqual(['v1'])
    gates[0].resolve()
    await vi.waitFor(() => expect(sent).toEqual(['v1', 'v4']))
    expect(settled).toEqual(['v1'])
    gates[1].resolve()
    await Promise.all(changes)
    expect(settled).toEqual(['v1', 'v2', 'v3', 'v4'])
    expect(stored.get('flow')).toBe('v4')
    expect(queue.busy('flow')).toBe(false)
  })

  test('flows have lanes of their own; a failure settles only the changes it carried', async () => {
    const gate = deferred()
    const sent = []
    const queue = createSaveQueue(async (key, doc) => {
      sent.push(`${key}:${doc}`)
      if (doc === 'a1') await gate.promise
      if (doc === 'a2') throw 'disk full'
    })
    const a1 = queue.save('a', 'a1')
    const b1 = queue.save('b', 'b1')
    const a2 = queue.save('a', 'a2')
    await b1
    expect(sent).toEqual(['a:a1', 'b:b1'])
    gate.resolve()
    await expect(a1).resolves.toBeUndefined()
    await expect(a2).rejects.toBe('disk full')
    await expect(queue.save('a', 'a3')).resolves.toBeUndefined()
    expect(sent).toEqual(['a:a1', 'b:b1', 'a:a2', 'a:a3'])
  })

  test('a refused document stays owed until it or a newer one lands; a flow with a save going is not sent again', async () => {
    let refuse = true
    const gate = deferred()
    const sent = []
    const queue = createSaveQueue(async (key, doc) => {
      sent.push(doc)
      if (doc === 'v3') await gate.promise
      if (refuse) throw 'database is locked'
    })
    await expect(queue.save('flow', 'v1')).rejects.toBe('database is locked')
    expect(queue.owes('flow')).toBe(true)
    await expect(Promise.all(queue.retry())).rejects.toBe('database is locked')
    await expect(queue.save('flow', 'v2')).rejects.toBe('database is locked')
    await expect(Promise.all(queue.retry())).rejects.toBe('database is locked')
    refuse = false
    const v3 = queue.save('flow', 'v3')
    expect(queue.retry()).toEqual([])
    gate.resolve()
    await v3
    expect(queue.owes('flow')).toBe(false)
    expect(queue.retry()).toEqual([])
    expect(sent).toEqual(['v1', 'v1', 'v2', 'v2', 'v3'])
  })
})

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
