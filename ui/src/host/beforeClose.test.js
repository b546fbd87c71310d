import { afterEach, describe, expect, test, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { deferred } from '../test-support/fakeHost.js'
import {
  BEFORE_CLOSE_BOUND_MS,
  RETRY_PAUSE_MS,
  SAVING_NOTICE_MS,
  installBeforeClose,
  onBeforeClose,
} from './beforeClose.js'

let removers = []
afterEach(() => {
  for (const remove of removers.splice(0)) remove()
  vi.useRealTimers()
})

const writer = (flush, keep) => removers.push(onBeforeClose(flush, keep))

// A writer whose attempts end as listed, one after another; the last one repeats.
function attempts(...outcomes) {
  const made = []
  writer(() => {
    const outcome = outcomes[Math.min(made.length, outcomes.length - 1)]
    made.push(Date.now())
    if (outcome === 'throws') throw new Error('refused')
    if (outcome === 'hangs') return new Promise(() => {})
    return outcome === 'refused' ? false : undefined
  })
  return made
}

describe('the close hook tries again after each refusal, within its bound', () => {
  test.each([
    { name: 'every writer lands at once', outcomes: ['lands'], answer: true, at: 0, tries: 1 },
    {
      name: 'refused twice, then lands',
      outcomes: ['refused', 'refused', 'lands'],
      answer: true,
      at: 2 * RETRY_PAUSE_MS,
      tries: 3,
    },
    {
      name: 'throws once, then lands',
      outcomes: ['throws', 'lands'],
      answer: true,
      at: RETRY_PAUSE_MS,
      tries: 2,
    },
    {
      name: 'refused every time',
      outcomes: ['refused'],
      answer: false,
      at: BEFORE_CLOSE_BOUND_MS,
      tries: Math.ceil(BEFORE_CLOSE_BOUND_MS / RETRY_PAUSE_MS),
    },
    {
      name: 'never settles',
      outcomes: ['hangs'],
      answer: false,
      at: BEFORE_CLOSE_BOUND_MS,
      tries: 1,
    },
  ])('$name: answers $answer after $at ms', async ({ outcomes, answer, at, tries }) => {
    vi.useFakeTimers()
    const target = {}
    installBeforeClose(target)
    const made = attempts(...outcomes)
    // A writer of another page that has nothing left.
    writer(() => true)
    const start = Date.now()
    let answered
    target.__HOST_BEFORE_CLOSE__().then((value) => (answered = [value, Date.now() - start]))
    await vi.advanceTimersByTimeAsync(BEFORE_CLOSE_BOUND_MS + 1000)
    expect(answered).toEqual([answer, at])
    expect(made).toHaveLength(tries)
  })
})

describe('past the bound, the work still refused is kept for the next page', () => {
  test.each([
    { name: 'the refused writer kept its work', keeps: [true], answer: 'kept', kept: 1 },
    { name: 'the refused writer could not keep it', keeps: [false], answer: false, kept: 1 },
    { name: 'the refused writer has no way to keep it', keeps: [null], answer: false, kept: 0 },
    { name: 'one of two refused writers could not', keeps: [true, false], answer: false, kept: 2 },
    { name: 'keeping throws', keeps: ['throws'], answer: false, kept: 1 },
  ])('$name: answers $answer', async ({ keeps, answer, kept }) => {
    vi.useFakeTimers()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const target = {}
    installBeforeClose(target)
    const asked = []
    for (const keep of keeps) {
      writer(
        () => false,
        keep === null
          ? null
          : () => {
              asked.push(keep)
              if (keep === 'throws') throw new Error('quota')
              return keep
            },
      )
    }
    // A writer that has stored everything is not asked to keep anything.
    writer(
      () => true,
      () => asked.push('stored'),
    )
    let answered
    target.__HOST_BEFORE_CLOSE__().then((value) => (answered = value))
    await vi.advanceTimersByTimeAsync(BEFORE_CLOSE_BOUND_MS - 1)
    expect(asked).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(answered).toBe(answer)
    expect(asked).toHaveLength(kept)
  })

  test('nothing is kept when every writer lands', async () => {
    const target = {}
    installBeforeClose(target)
    const keep = vi.fn(() => true)
    writer(() => true, keep)
    expect(await target.__HOST_BEFORE_CLOSE__()).toBe(true)
    expect(keep).not.toHaveBeenCalled()
  })
})

describe('leaving a route waits for the writers, within the bound', () => {
  async function setUp() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: ['/editor', '/sessions'].map((path) => ({ path, component: { render: () => null } })),
    })
    await router.push('/editor')
    const told = []
    installBeforeClose({}, router, {
      saving: () => told.push(['saving', router.currentRoute.value.path]),
      saved: () => told.push(['saved', router.currentRoute.value.path]),
      unsaved: () => told.push(['unsaved', router.currentRoute.value.path]),
    })
    return { router, told }
  }

  test('a route change goes on once the writer has landed, saying it is saving meanwhile', async () => {
    vi.useFakeTimers()
    const { router, told } = await setUp()
    const write = deferred()
    writer(() => write.promise)
    let left = false
    router.push('/sessions').then(() => (left = true))
    await vi.advanceTimersByTimeAsync(SAVING_NOTICE_MS - 1)
    expect(told).toEqual([])
    await vi.advanceTimersByTimeAsync(BEFORE_CLOSE_BOUND_MS / 2)
    expect(left).toBe(false)
    expect(router.currentRoute.value.path).toBe('/editor')
    expect(told).toEqual([['saving', '/editor']])
    write.resolve()
    await vi.advanceTimersByTimeAsync(0)
    expect(left).toBe(true)
    expect(router.currentRoute.value.path).toBe('/sessions')
    expect(told).toEqual([
      ['saving', '/editor'],
      ['saved', '/editor'],
    ])
  })

  test("the page's first route does not wait for a writer refused at start-up", async () => {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: ['/', '/sessions'].map((path) => ({ path, component: { render: () => null } })),
    })
    installBeforeClose({}, router, {})
    const flush = vi.fn(() => new Promise(() => {}))
    writer(flush)
    await router.push('/')
    expect(router.currentRoute.value.path).toBe('/')
    expect(flush).not.toHaveBeenCalled()
  })

  test('a quick route change tells nothing of saving', async () => {
    vi.useFakeTimers()
    const { router, told } = await setUp()
    writer(() => new Promise((resolve) => setTimeout(resolve, SAVING_NOTICE_MS / 2)))
    await Promise.all([router.push('/sessions'), vi.advanceTimersByTimeAsync(SAVING_NOTICE_MS)])
    expect(router.currentRoute.value.path).toBe('/sessions')
    expect(told).toEqual([['saved', '/editor']])
  })

  test.each([
    ['refused until then', () => false],
    ['never settling', () => new Promise(() => {})],
  ])(
    'a writer %s: the route goes on after the bound and the next page hears it is not stored',
    async (_, flush) => {
      vi.useFakeTimers()
      const { router, told } = await setUp()
      writer(flush)
      let left = false
      router.push('/sessions').then(() => (left = true))
      await vi.advanceTimersByTimeAsync(BEFORE_CLOSE_BOUND_MS - 1)
      expect(left).toBe(false)
      await vi.advanceTimersByTimeAsync(1)
      expect(left).toBe(true)
      expect(router.currentRoute.value.path).toBe('/sessions')
      expect(told.at(-1)).toEqual(['unsaved', '/sessions'])
    },
  )
})
