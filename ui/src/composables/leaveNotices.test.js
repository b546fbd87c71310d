import { afterEach, expect, test, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { installFakeHost } from '../test-support/fakeHost.js'
import { BEFORE_CLOSE_BOUND_MS, SAVING_NOTICE_MS, installBeforeClose } from '../host/beforeClose.js'
import { SAVE_RETRY_MS } from '../flow/flowWrites.js'
import { PAGE_ENDED_MS } from '../host/pageEnded.js'
import { NOT_SAVED_TEXT, SAVING_TEXT, interruptedText, leaveNotices } from './leaveNotices.js'
import { useFlowStore } from './useFlowStore.js'
import { useToast } from './useToast.js'

afterEach(() => vi.useRealTimers())

test('leaving while a save is refused: the page says it is saving, the next one that it is not saved yet, and the save lands there', async () => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  let locked = true
  const stored = []
  installFakeHost({
    save_flow: ({ data }) => (locked ? Promise.reject('database is locked') : stored.push(data)),
  })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: ['/editor', '/sessions'].map((path) => ({ path, component: { render: () => null } })),
  })
  await router.push('/editor')
  installBeforeClose({}, router, leaveNotices())
  const { toast } = useToast()
  await useFlowStore()
    .updateFlow('f', 'Flow', ['typed'])
    .catch(() => {})

  router.push('/sessions')
  await vi.advanceTimersByTimeAsync(SAVING_NOTICE_MS)
  expect(toast).toMatchObject({ visible: true, type: 'info', message: SAVING_TEXT })
  await vi.advanceTimersByTimeAsync(BEFORE_CLOSE_BOUND_MS)
  expect(router.currentRoute.value.path).toBe('/sessions')
  expect(toast).toMatchObject({
    visible: true,
    type: 'error',
    message: NOT_SAVED_TEXT + 'database is locked',
  })

  locked = false
  await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
  expect(stored).toEqual(['["typed"]'])
  expect(useFlowStore().writes.owesAny()).toBe(false)
})

test.each([
  [1, "1 node's run was interrupted"],
  [2, "2 nodes' runs were interrupted"],
])('the page after one that went with %i runs going says so', (count, text) => {
  expect(interruptedText(count)).toBe(text)
  const { toast, hideToast } = useToast()
  hideToast()
  leaveNotices().afterReload({ interrupted: 0 })
  expect(toast.visible).toBe(false)
  vi.spyOn(console, 'log').mockImplementation(() => {})
  leaveNotices().afterReload({ interrupted: count })
  expect(toast).toMatchObject({ visible: true, type: 'error', message: text })
  expect(console.log).toHaveBeenCalledWith('Left by the page before this one: ' + text)
})

test('the page after one that went owing a document and running a node tells both', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  installFakeHost({ save_flow: () => Promise.reject('database is locked') })
  const store = useFlowStore()
  await store.updateFlow('owed', 'Flow', ['typed']).catch(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  leaveNotices().afterReload({ interrupted: 1 })
  expect(useToast().toast.message).toBe(
    NOT_SAVED_TEXT + "database is locked. 1 node's run was interrupted",
  )
  installFakeHost({ save_flow: () => null })
  expect(await store.writes.flushAll()).toBe(true)
})

test('the page the host brought back after its process ended says so first, in the one message', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  installFakeHost({ save_flow: () => Promise.reject('database is locked') })
  const store = useFlowStore()
  await store.updateFlow('owed-too', 'Flow', ['typed']).catch(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  const ended = 'The page stopped unexpectedly and was reloaded (it crashed)'
  leaveNotices().afterReload({ ended, interrupted: 2 })
  const text = `${ended}. ${NOT_SAVED_TEXT}database is locked. 2 nodes' runs were interrupted`
  expect(useToast().toast).toMatchObject({
    visible: true,
    type: 'error',
    message: text,
    duration: PAGE_ENDED_MS,
  })
  expect(console.log).toHaveBeenCalledWith('Left by the page before this one: ' + text)
  installFakeHost({ save_flow: () => null })
  expect(await store.writes.flushAll()).toBe(true)
})

test('a page brought back with nothing else left undone tells only that, for its own time', () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  const ended = 'The page stopped unexpectedly and was reloaded (it crashed)'
  leaveNotices().afterReload({ ended, interrupted: 0 })
  expect(useToast().toast).toMatchObject({
    visible: true,
    type: 'error',
    message: ended,
    duration: PAGE_ENDED_MS,
  })
})
