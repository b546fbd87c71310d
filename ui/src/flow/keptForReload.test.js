import { describe, expect, test, vi } from 'vitest'
import { KEPT_KEY, keepOwed, takeOwed } from './keptForReload.js'

// A session storage of `room` characters, like the window's with its quota.
function storage(room = Infinity) {
  const items = new Map()
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      if (String(value).length > room) throw new DOMException('full', 'QuotaExceededError')
      items.set(key, String(value))
    },
    removeItem: (key) => items.delete(key),
  }
}

const DEBT = { id: 'f', name: 'Flow', document: [{ id: 'n' }], failure: 'database is locked' }

describe('the owed documents handed from one page to the next', () => {
  test('kept once, taken back once, as they were', () => {
    const store = storage()
    expect(keepOwed(store, [DEBT])).toBe(true)
    expect(takeOwed(store)).toEqual([DEBT])
    expect(takeOwed(store)).toEqual([])
  })

  test('a later hand-over replaces the earlier one; none left forgets it', () => {
    const store = storage()
    keepOwed(store, [DEBT])
    keepOwed(store, [{ ...DEBT, document: [] }])
    expect(takeOwed(store)).toEqual([{ ...DEBT, document: [] }])
    keepOwed(store, [DEBT])
    expect(keepOwed(store, [])).toBe(true)
    expect(takeOwed(store)).toEqual([])
  })

  test('a storage without room says so and keeps no older list', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = storage(200)
    keepOwed(store, [DEBT])
    expect(keepOwed(store, [{ ...DEBT, document: 'x'.repeat(500) }])).toBe(false)
    expect(store.items.has(KEPT_KEY)).toBe(false)
  })

  test.each([
    ['not JSON', '{'],
    ['not a list', '{"id":"f"}'],
    ['entries without an id or a document', JSON.stringify([{ name: 'x' }, { ...DEBT, id: 3 }])],
    [
      'entries whose document is not a list of elements',
      JSON.stringify([
        { ...DEBT, document: '[{"id":"n"}]' },
        { ...DEBT, document: { id: 'n' } },
        { ...DEBT, document: null },
      ]),
    ],
  ])('a kept text that is %s gives nothing back', (_, text) => {
    const store = storage()
    store.setItem(KEPT_KEY, text)
    expect(takeOwed(store)).toEqual([])
    expect(store.items.has(KEPT_KEY)).toBe(false)
  })
})
