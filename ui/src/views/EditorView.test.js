import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { deferred, installFakeHost } from '../test-support/fakeHost.js'
import { useFlowStore } from '../composables/useFlowStore.js'
import { useToast } from '../composables/useToast.js'
import { editorRoute } from '../router/editorEntry.js'
import EditorView from './EditorView.vue'

const STORED = [{ id: 'n', type: 'source', position: { x: 0, y: 0 }, data: { sourceText: 'new' } }]
const OLDER = [{ id: 'n', type: 'source', position: { x: 0, y: 0 }, data: { sourceText: 'old' } }]

describe('the editor loads the newest document of its entry’s flow', () => {
  let wrapper
  let router
  beforeEach(() => {
    for (const level of ['log', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    useFlowStore().setCurrentFlow(null)
  })

  // Enters the editor the way `enter` says, with `get_flow` answered by `getFlow`.
  async function enter(getFlow, go) {
    const host = installFakeHost({
      get_flow: getFlow,
      save_flow: () => null,
      delete_flow: () => null,
    })
    router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/sessions', name: 'sessions', component: { template: '<p>sessions</p>' } },
        { path: '/help', name: 'help', component: { template: '<p>help</p>' } },
        { path: '/editor', name: 'editor', component: EditorView },
      ],
    })
    await go(router)
    wrapper = mount(
      { template: '<router-view />' },
      {
        global: {
          plugins: [router],
          stubs: { AIFlow: { template: '<div class="canvas" />' } },
        },
      },
    )
    await flushPromises()
    return host
  }
  const shown = () => wrapper.find('.canvas').exists()
  const current = () => useFlowStore().currentFlow.value
  const stored = (id, data) => () => ({ id, name: 'Stored name', data: JSON.stringify(data) })

  test.each([
    [
      'an Open',
      async (r) => {
        useFlowStore().setCurrentFlow({ id: 'open', name: 'Stored name', data: STORED })
        await r.push(editorRoute('open'))
      },
      'open',
    ],
    [
      'history back to an editor entry, an older copy kept from its Open',
      async (r) => {
        await r.push(editorRoute('back'))
        useFlowStore().setCurrentFlow({ id: 'back', name: 'Old name', data: OLDER })
        await r.push('/sessions')
        r.back()
        await flushPromises()
      },
      'back',
    ],
    [
      'a reload of an editor entry: nothing current',
      async (r) => {
        await r.replace(editorRoute('reload'))
      },
      'reload',
    ],
  ])('entered by %s: the stored document', async (_, go, id) => {
    const host = await enter(stored(id, STORED), go)
    expect(router.currentRoute.value.name).toBe('editor')
    expect(shown()).toBe(true)
    expect(current()).toEqual({ id, name: 'Stored name', data: STORED })
    expect(host.callsOf('get_flow').at(-1).args).toEqual({ id })
  })

  test('a document still owed comes before the stored one', async () => {
    const { writes } = useFlowStore()
    writes.adopt([
      { id: 'owed', name: 'Owed name', document: STORED, failure: 'database is locked' },
    ])
    const host = await enter(stored('owed', OLDER), (r) => r.push(editorRoute('owed')))
    expect(current()).toEqual({ id: 'owed', name: 'Owed name', data: STORED })
    expect(host.callsOf('get_flow')).toEqual([])
    await writes.remove('owed')
  })

  test('the canvas is not drawn before the newest document has come', async () => {
    const read = deferred()
    useFlowStore().setCurrentFlow({ id: 'slow', name: 'Old name', data: OLDER })
    const host = await enter(
      () => read.promise,
      (r) => r.push(editorRoute('slow')),
    )
    expect(shown()).toBe(false)
    read.resolve({ id: 'slow', name: 'Stored name', data: JSON.stringify(STORED) })
    await flushPromises()
    expect(shown()).toBe(true)
    expect(current().data).toEqual(STORED)
    expect(host.callsOf('save_flow')).toEqual([])
  })

  test.each([
    ['a flow deleted meanwhile', () => null, null],
    [
      'a flow that cannot be read',
      () => Promise.reject('database is locked'),
      'Failed to load flow: database is locked',
    ],
  ])('%s is not shown: the page goes to Sessions', async (_, getFlow, told) => {
    useToast().hideToast()
    useFlowStore().setCurrentFlow({ id: 'gone', name: 'Old name', data: OLDER })
    await enter(getFlow, (r) => r.push(editorRoute('gone')))
    expect(router.currentRoute.value.name).toBe('sessions')
    expect(shown()).toBe(false)
    const { toast } = useToast()
    expect(toast.visible ? toast.message : null).toBe(told)
  })

  test.each([
    ['nothing written since', () => {}, OLDER, 0],
    [
      'an answer written to the flow since',
      (writes) => writes.update('given', (document) => document),
      STORED,
      // The change reads the stored row to build on; the editor then reads the flow anew.
      2,
    ],
  ])('the flow Open read is taken as it is only while %s', async (_, between, shownData, reads) => {
    const host = await enter(stored('given', STORED), async (r) => {
      const store = useFlowStore()
      store.openFlow({ id: 'given', name: 'Stored name', data: OLDER })
      between(store.writes)
      await r.push(editorRoute('given'))
    })
    expect(shown()).toBe(true)
    expect(current().data).toEqual(shownData)
    expect(host.callsOf('get_flow').length).toBe(reads)
  })

  test('an editor entry naming no flow, with none current, goes to Sessions', async () => {
    const host = await enter(stored('x', STORED), (r) => r.push('/editor'))
    expect(router.currentRoute.value.name).toBe('sessions')
    expect(host.callsOf('get_flow')).toEqual([])
  })
})
