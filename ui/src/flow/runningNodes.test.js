import { describe, expect, test, vi } from 'vitest'
import { RUNNING_KEY, createRunningNodes, keepRunning, takeRunning } from './runningNodes.js'

function storage({ full = false } = {}) {
  const items = new Map()
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      if (full) throw new DOMException('full', 'QuotaExceededError')
      items.set(key, String(value))
    },
    removeItem: (key) => items.delete(key),
  }
}

describe('the record of running nodes', () => {
  test('a run is kept from its start until it ends; its answer ends only the waiting', () => {
    const kept = []
    const running = createRunningNodes({ keep: (list) => kept.push(list) })
    const a = running.begin('f', 'a')
    const b = running.begin('g', 'a')
    expect(kept).toEqual([
      [{ flow: 'f', node: 'a' }],
      [
        { flow: 'f', node: 'a' },
        { flow: 'g', node: 'a' },
      ],
    ])
    expect([
      running.waiting('f', 'a'),
      running.waiting('g', 'a'),
      running.waiting('f', 'b'),
    ]).toEqual([true, true, false])

    running.answered(a)
    expect(running.waiting('f', 'a')).toBe(false)
    // Still to be stored: the next page would still miss it.
    expect(running.list()).toEqual([
      { flow: 'f', node: 'a' },
      { flow: 'g', node: 'a' },
    ])
    expect(kept).toHaveLength(2)

    running.end(a)
    running.end(a)
    running.end(b)
    expect(kept.slice(2)).toEqual([[{ flow: 'g', node: 'a' }], []])
  })

  test('two runs of one node: it waits until both have answered', () => {
    const running = createRunningNodes()
    const first = running.begin('f', 'a')
    const second = running.begin('f', 'a')
    running.answered(first)
    expect(running.waiting('f', 'a')).toBe(true)
    running.end(second)
    expect(running.waiting('f', 'a')).toBe(false)
  })
})

describe('the running nodes handed to the next page', () => {
  test('kept, taken once, each node once; an empty list forgets it', () => {
    const store = storage()
    const runs = [
      { flow: 'f', node: 'a' },
      { flow: 'f', node: 'b' },
      { flow: 'f', node: 'a' },
    ]
    expect(keepRunning(store, runs)).toBe(true)
    expect(takeRunning(store)).toEqual(runs.slice(0, 2))
    expect(takeRunning(store)).toEqual([])
    keepRunning(store, runs)
    keepRunning(store, [])
    expect(store.items.has(RUNNING_KEY)).toBe(false)
  })

  test('a storage that refuses says so', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(keepRunning(storage({ full: true }), [{ flow: 'f', node: 'a' }])).toBe(false)
  })

  test.each([
    ['not JSON', '['],
    ['not a list', '{"flow":"f","node":"a"}'],
    [
      'entries without a flow or a node',
      JSON.stringify([{ flow: 'f' }, { flow: 1, node: 'a' }, null]),
    ],
  ])('a kept text that is %s gives nothing back', (_, text) => {
    const store = storage()
    store.setItem(RUNNING_KEY, text)
    expect(takeRunning(store)).toEqual([])
    expect(store.items.has(RUNNING_KEY)).toBe(false)
  })
})
