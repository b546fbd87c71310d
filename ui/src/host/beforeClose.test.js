import { afterEach, describe, expect, test, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { deferred } from '../test-support/fakeHost.js'
import { BEFORE_CLOSE_BOUND_MS, installBeforeClose, onBeforeClose } from './beforeClose.js'

describe('leaving the page waits for its writers, within the bound', () => {
  let remove = null
  afterEach(() => {
    remove?.()
    vi.useRealTimers()
  })

  async function setUp() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: ['/editor', '/sessions'].map((path) => ({ path, component: { render: () => null } })),
    })
    await router.push('/editor')
    installBeforeClose({}, router)
    return { router }
  }

  test('a route change goes on once the writer has landed', async () => {
    vi.useFakeTimers()
    const { router } = await setUp()
    const write = deferred()
    remove = onBeforeClose(() => write.promise)
    let left = false
    router.push('/sessions').then(() => (left = true))
    await vi.advanceTimersByTimeAsync(BEFORE_CLOSE_BOUND_MS / 2)
    expect(left).toBe(false)
    expect(router.currentRoute.value.path).toBe('/editor')
    write.resolve()
    await vi.advanceTimersByTimeAsync(0)
    expect(left).toBe(true)
    expect(router.currentRoute.value.path).toBe('/sessions')
  })

  test('a route change goes on after the bound when a writer never settles', async () => {
    vi.useFakeTimers()
    const { router } = await setUp()
    remove = onBeforeClose(() => new Promise(() => {}))
    let left = false
    router.push('/sessions').then(() => (left = true))
    await vi.advanceTimersByTimeAsync(BEFORE_CLOSE_BOUND_MS - 1)
    expect(left).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(left).toBe(true)
    expect(router.currentRoute.value.path).toBe('/sessions')
  })
})
