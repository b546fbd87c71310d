import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { deferred, installFakeHost } from '../test-support/fakeHost.js'
import { useFlowStore } from '../composables/useFlowStore.js'
import { useToast } from '../composables/useToast.js'
import SessionsView from './SessionsView.vue'

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const NOW_S = Math.floor(Date.now() / 1000)
const DOC = [{ id: 'n1', type: 'source', position: { x: 1, y: 2 }, data: { text: 'hi' } }]

// A flows table in memory answering like the backend: newest save first.
function flowsTable(rows) {
  const table = new Map(rows.map((row) => [row.id, { ...row }]))
  let clock = NOW_S
  return {
    table,
    handlers: {
      get_all_flows_metadata: () =>
        [...table.values()]
          .sort((a, b) => b.updated_at - a.updated_at)
          .map((row) => ({ ...row, data: '' })),
      get_flow: ({ id }) => (table.has(id) ? { ...table.get(id) } : null),
      save_flow: ({ id, name, data }) => {
        clock += 1
        table.set(id, { id, name, data, created_at: clock, updated_at: clock })
        return null
      },
      delete_flow: ({ id }) => {
        table.delete(id)
        return null
      },
    },
  }
}

const row = (id, name, updated_at, data = '[]') => ({
  id,
  name,
  data,
  created_at: updated_at,
  updated_at,
})

describe('SessionsView', () => {
  let wrapper
  let router
  beforeEach(() => {
    for (const level of ['log', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
    vi.stubGlobal('alert', vi.fn())
    useFlowStore().setCurrentFlow(null)
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.unstubAllGlobals()
  })

  async function open(rows, extra = {}) {
    const db = flowsTable(rows)
    const host = installFakeHost({ ...db.handlers, ...extra })
    router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/sessions', component: SessionsView },
        {
          path: '/editor',
          name: 'editor',
          component: { template: '<div class="editor-stub"></div>' },
        },
      ],
    })
    router.push('/sessions')
    await router.isReady()
    wrapper = mount(SessionsView, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    return { db, host }
  }

  const cards = () => wrapper.findAll('.session-card')
  const names = () => wrapper.findAll('.session-name').map((n) => n.element.textContent)
  const button = (card, text) => card.findAll('button').find((b) => b.text() === text)

  it('shows the loading text while the list loads', async () => {
    const pending = deferred()
    installFakeHost({ get_all_flows_metadata: () => pending.promise })
    router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/', component: SessionsView }],
    })
    wrapper = mount(SessionsView, { global: { plugins: [router] } })
    await flushPromises()
    expect(wrapper.text()).toContain('Loading sessions...')
    pending.resolve([])
    await flushPromises()
    expect(wrapper.text()).not.toContain('Loading sessions...')
  })

  it('with no sessions shows the empty state, whose button opens the create dialog', async () => {
    await open([])
    expect(wrapper.get('h1').text()).toBe('Previous Sessions')
    expect(wrapper.get('.empty-icon').text()).toBe('🔮')
    expect(wrapper.find('.modal-backdrop').exists()).toBe(false)
    await wrapper.get('.empty-create').trigger('click')
    expect(wrapper.get('.empty-create').text()).toBe('➕ Create Your First Flow')
    expect(wrapper.find('.modal-backdrop').exists()).toBe(true)
  })

  it('lists the cards newest first with their last-modified line and buttons', async () => {
    await open([
      row('a', 'Older', NOW_S - 7200),
      row('b', 'Newer', NOW_S - 120),
      row('z', 'Unsaved', 0),
    ])
    expect(names()).toEqual(['Newer', 'Older', 'Unsaved'])
    expect(wrapper.findAll('.session-date').map((d) => d.text())).toEqual([
      'Last modified: 2m ago',
      'Last modified: 2h ago',
      'Last modified: Never',
    ])
    expect(
      cards()[0]
        .findAll('button')
        .map((b) => [b.text(), b.attributes('title')]),
    ).toEqual([
      ['✎', 'Edit name'],
      ['Open', undefined],
      ['Export', 'Export as JSON'],
      ['Delete', undefined],
    ])
    const header = wrapper.get('.header-actions').findAll('button')
    expect(header.map((b) => [b.text(), b.attributes('title')])).toEqual([
      ['Import', 'Import session from JSON'],
      ['New Session', undefined],
    ])
    expect(wrapper.get('input[type="file"]').attributes('accept')).toBe('.json')
  })

  it('a failed load keeps the list it had and says so', async () => {
    await open([row('a', 'Kept', NOW_S)])
    installFakeHost({ get_all_flows_metadata: () => Promise.reject('database is locked') })
    await wrapper.vm.$.setupState.loadSessions()
    expect(console.error).toHaveBeenCalledWith('Failed to load sessions:', 'database is locked')
    expect(names()).toEqual(['Kept'])
    expect(wrapper.get('.sessions-failed p').text()).toBe(
      'Failed to load sessions: database is locked',
    )
  })

  describe('a list that could not be read', () => {
    // The database refuses the list until `db.refusing` is false.
    async function openRefused() {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      const db = flowsTable([row('a', 'Alpha', NOW_S)])
      const state = { refusing: true }
      const { host } = await open([], {
        ...db.handlers,
        get_all_flows_metadata: () =>
          state.refusing
            ? Promise.reject('database is locked')
            : db.handlers.get_all_flows_metadata(),
      })
      return { host, state }
    }
    afterEach(() => vi.useRealTimers())

    it('is told in place of the empty state, and read again while shown until it comes', async () => {
      const { host, state } = await openRefused()
      expect(wrapper.get('.sessions-failed p').text()).toBe(
        'Failed to load sessions: database is locked',
      )
      expect(wrapper.find('.empty-state').exists()).toBe(false)
      await vi.advanceTimersByTimeAsync(3000)
      expect(host.callsOf('get_all_flows_metadata')).toHaveLength(2)
      // A retry keeps the refusal on screen rather than a loading text.
      expect(wrapper.find('.sessions-failed').exists()).toBe(true)
      state.refusing = false
      await vi.advanceTimersByTimeAsync(3000)
      expect(names()).toEqual(['Alpha'])
      expect(wrapper.find('.sessions-failed').exists()).toBe(false)
      await vi.advanceTimersByTimeAsync(9000)
      expect(host.callsOf('get_all_flows_metadata')).toHaveLength(3)
    })

    it('is read again at once with Retry', async () => {
      const { state } = await openRefused()
      state.refusing = false
      await button(wrapper.get('.sessions-failed'), 'Retry').trigger('click')
      await flushPromises()
      expect(names()).toEqual(['Alpha'])
    })

    it('is not asked for again once the page is left', async () => {
      const { host } = await openRefused()
      wrapper.unmount()
      wrapper = null
      await vi.advanceTimersByTimeAsync(9000)
      expect(host.callsOf('get_all_flows_metadata')).toHaveLength(1)
    })
  })

  it('creates a session from the dialog: saved with a new id, made current, the editor opened', async () => {
    const { host, db } = await open([])
    await wrapper.get('.header-actions').findAll('button')[1].trigger('click')
    await wrapper.get('#session-name').setValue('  Padded  ')
    await wrapper
      .findAll('.modal button')
      .find((b) => b.text() === 'Create')
      .trigger('click')
    await flushPromises()
    const [save] = host.callsOf('save_flow')
    expect(save.args).toEqual({ id: expect.stringMatching(UUID_V4), name: 'Padded', data: '[]' })
    expect(db.table.get(save.args.id).name).toBe('Padded')
    expect(useFlowStore().currentFlow.value).toEqual({ id: save.args.id, name: 'Padded', data: [] })
    expect(router.currentRoute.value.path).toBe('/editor')
    expect(router.options.history.state.flowId).toBe(save.args.id)
    expect(console.log).toHaveBeenCalledWith('Current flow set, redirecting to editor')
  })

  it('a failed create alerts the text and keeps the dialog open with its name', async () => {
    await open([], { save_flow: () => Promise.reject('database or disk is full') })
    await wrapper.get('.empty-create').trigger('click')
    await wrapper.get('#session-name').setValue('Kept name')
    await wrapper.get('#session-name').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('Failed to create session: database or disk is full')
    expect(wrapper.find('.modal-backdrop').exists()).toBe(true)
    expect(wrapper.get('#session-name').element.value).toBe('Kept name')
    expect(router.currentRoute.value.path).toBe('/sessions')
    expect(useFlowStore().currentFlow.value).toBeNull()
  })

  it('a second Create or Enter while the first is saving makes no second session', async () => {
    const saved = deferred()
    const { db } = await open([])
    const save = db.handlers.save_flow
    const host = installFakeHost({
      ...db.handlers,
      save_flow: async (args) => {
        await saved.promise
        return save(args)
      },
    })
    await wrapper.get('.empty-create').trigger('click')
    await wrapper.get('#session-name').setValue('Beta')
    const create = () => wrapper.findAll('.modal button').find((b) => b.text() === 'Create')
    await create().trigger('click')
    expect(create().attributes('disabled')).toBeDefined()
    expect(wrapper.get('#session-name').element.value).toBe('Beta')
    await create().trigger('click')
    await wrapper.get('#session-name').trigger('keydown', { key: 'Enter' })
    // A click that reaches the page before the button is drawn disabled is refused there too.
    wrapper.findComponent({ name: 'CreateSessionModal' }).vm.$emit('create', 'Untitled Session')
    saved.resolve()
    await flushPromises()
    expect(host.callsOf('save_flow')).toHaveLength(1)
    expect([...db.table.values()].map((flow) => flow.name)).toEqual(['Beta'])
    expect(useFlowStore().currentFlow.value.name).toBe('Beta')
    expect(router.currentRoute.value.path).toBe('/editor')
  })

  describe('rename in place', () => {
    async function editFirst() {
      await cards()[0].get('.session-name-area').trigger('click')
      await flushPromises()
      return cards()[0].get('.session-name-input')
    }

    it('a click on the name opens a focused field with the whole name selected', async () => {
      await open([row('a', 'Alpha', NOW_S)])
      const input = await editFirst()
      expect(input.element.value).toBe('Alpha')
      expect(document.activeElement).toBe(input.element)
      expect([input.element.selectionStart, input.element.selectionEnd]).toEqual([0, 5])
    })

    it('Enter saves the new name as typed with the stored document unchanged', async () => {
      const { host, db } = await open([row('a', 'Alpha', NOW_S, JSON.stringify(DOC))])
      const input = await editFirst()
      await input.setValue(' Beta ')
      await input.trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(host.callsOf('save_flow').map((c) => c.args)).toEqual([
        { id: 'a', name: ' Beta ', data: JSON.stringify(DOC) },
      ])
      expect(JSON.parse(db.table.get('a').data)).toEqual(DOC)
      expect(names()).toEqual([' Beta '])
      expect(wrapper.find('.session-name-input').exists()).toBe(false)
    })

    it.each([
      ['Esc', 'Changed', (input) => input.trigger('keydown', { key: 'Escape' })],
      ['a blank name', '   ', (input) => input.trigger('keydown', { key: 'Enter' })],
      ['the unchanged name', 'Alpha', (input) => input.trigger('keydown', { key: 'Enter' })],
      ['leaving a blank field', '', (input) => input.trigger('blur')],
    ])('%s saves nothing and shows the old name', async (_, typed, act) => {
      const { host } = await open([row('a', 'Alpha', NOW_S)])
      const input = await editFirst()
      await input.setValue(typed)
      await act(input)
      await flushPromises()
      expect(host.callsOf('save_flow')).toEqual([])
      expect(names()).toEqual(['Alpha'])
    })

    it('leaving the field saves like Enter', async () => {
      const { db } = await open([row('a', 'Alpha', NOW_S)])
      const input = await editFirst()
      await input.setValue('Gamma')
      await input.trigger('blur')
      await flushPromises()
      expect(db.table.get('a').name).toBe('Gamma')
      expect(names()).toEqual(['Gamma'])
    })

    it('a refused rename is told, and the typed name stays in the field to try again', async () => {
      let refuse = true
      const db = flowsTable([row('a', 'Alpha', NOW_S)])
      await open([], {
        ...db.handlers,
        save_flow: (args) =>
          refuse ? Promise.reject('database is locked') : db.handlers.save_flow(args),
      })
      const input = await editFirst()
      await input.setValue('Delta')
      await input.trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(console.error).toHaveBeenCalledWith(
        'Failed to update session name:',
        'database is locked',
      )
      expect(useToast().toast).toMatchObject({
        visible: true,
        type: 'error',
        message: 'Failed to update session name: database is locked',
      })
      expect(cards()[0].get('.session-name-input').element.value).toBe('Delta')
      // A click into the field keeps what it holds.
      await cards()[0].get('.session-name-input').trigger('click')
      expect(cards()[0].get('.session-name-input').element.value).toBe('Delta')
      refuse = false
      await cards()[0].get('.session-name-input').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(db.table.get('a').name).toBe('Delta')
      expect(names()).toEqual(['Delta'])
    })

    // The pointer going down on Open ends the field's editing before Open's click; the rename's
    // save is still on its way when Open reads the flow.
    it.each([
      ['lands', (gate) => gate.resolve(null), 'Gamma'],
      ['fails', (gate) => gate.reject('database is locked'), 'Alpha'],
    ])(
      'a name typed, then Open: the editor gets the name stored once the rename %s',
      async (_, settle, kept) => {
        const gate = deferred()
        const db = flowsTable([row('a', 'Alpha', NOW_S, JSON.stringify(DOC))])
        const { host } = await open([], {
          ...db.handlers,
          save_flow: (args) => gate.promise.then(() => db.handlers.save_flow(args)),
        })
        const input = await editFirst()
        await input.setValue('Gamma')
        input.trigger('blur')
        button(cards()[0], 'Open').trigger('click')
        await flushPromises()
        settle(gate)
        await flushPromises()
        expect(host.callsOf('save_flow')).toHaveLength(1)
        expect(db.table.get('a').name).toBe(kept)
        expect(useFlowStore().currentFlow.value).toMatchObject({ id: 'a', name: kept, data: DOC })
        expect(router.currentRoute.value.path).toBe('/editor')
        if (kept === 'Alpha') {
          expect(console.error).toHaveBeenCalledWith(
            'Failed to update session name:',
            'database is locked',
          )
        }
      },
    )

    it.each([
      ['lands', (gate) => gate.resolve(null), 'Gamma'],
      ['fails', (gate) => gate.reject('database is locked'), 'Alpha'],
    ])(
      'a name typed and Enter, then Export: one rename, and the file carries the name stored once it %s',
      async (_, settle, kept) => {
        const blobs = []
        vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => (blobs.push(blob), 'blob:x'))
        vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
        const files = []
        vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
          files.push(this.download)
        })
        const gate = deferred()
        const db = flowsTable([row('a', 'Alpha', NOW_S, JSON.stringify(DOC))])
        const { host } = await open([], {
          ...db.handlers,
          save_flow: (args) => gate.promise.then(() => db.handlers.save_flow(args)),
        })
        const input = await editFirst()
        await input.setValue('Gamma')
        input.trigger('keydown', { key: 'Enter' })
        // The pointer going down on Export takes the focus from the field: the same name again.
        input.trigger('blur')
        button(cards()[0], 'Export').trigger('click')
        await flushPromises()
        expect(files).toEqual([])
        settle(gate)
        await flushPromises()
        expect(host.callsOf('save_flow')).toHaveLength(1)
        expect(files).toEqual([`${kept}.json`])
        expect(JSON.parse(await blobs[0].text())).toEqual({ name: kept, data: DOC })
      },
    )

    it('editing one card ends the editing of another without saving', async () => {
      const { host } = await open([row('a', 'Alpha', NOW_S), row('b', 'Bravo', NOW_S - 10)])
      const first = await editFirst()
      await first.setValue('Unsaved')
      await cards()[1].get('.edit-btn').trigger('click')
      await flushPromises()
      expect(wrapper.findAll('.session-name-input')).toHaveLength(1)
      expect(cards()[1].find('.session-name-input').exists()).toBe(true)
      expect(cards()[0].get('.session-name').text()).toBe('Alpha')
      expect(host.callsOf('save_flow')).toEqual([])
    })
  })

  // The editor's save of TYPED was refused (another program held the database) and is owed;
  // the database is free again when the card is used.
  describe('a flow whose newest document is still owed', () => {
    const OLD = [{ id: 'n1', type: 'source', position: { x: 1, y: 2 }, data: { text: 'old' } }]
    const TYPED = [{ id: 'n1', type: 'source', position: { x: 1, y: 2 }, data: { text: 'typed' } }]

    async function openWithOwed(id) {
      let refuse = true
      const db = flowsTable([row(id, 'Alpha', NOW_S, JSON.stringify(OLD))])
      const { host } = await open([], {
        ...db.handlers,
        save_flow: (args) =>
          refuse ? Promise.reject('database is locked') : db.handlers.save_flow(args),
      })
      await useFlowStore()
        .updateFlow(id, 'Alpha', TYPED)
        .catch(() => {})
      expect(useFlowStore().writes.owes(id)).toBe(true)
      refuse = false
      return { db, host }
    }

    const stored = (db, id) =>
      db.table.get(id) && [db.table.get(id).name, JSON.parse(db.table.get(id).data)]

    it.each([
      {
        id: 'owed-open',
        name: 'Open shows the owed document',
        act: () => button(cards()[0], 'Open').trigger('click'),
        check: () =>
          expect(useFlowStore().currentFlow.value).toMatchObject({ name: 'Alpha', data: TYPED }),
        after: ['Alpha', TYPED],
      },
      {
        id: 'owed-rename',
        name: 'a rename keeps the owed document under the new name',
        act: async () => {
          await cards()[0].get('.session-name-area').trigger('click')
          await cards()[0].get('.session-name-input').setValue('Beta')
          await cards()[0].get('.session-name-input').trigger('keydown', { key: 'Enter' })
        },
        check: () => expect(names()).toEqual(['Beta']),
        after: ['Beta', TYPED],
      },
      {
        id: 'owed-delete',
        name: 'a delete leaves nothing to come back',
        act: () => {
          vi.stubGlobal('confirm', vi.fn().mockResolvedValue(true))
          return button(cards()[0], 'Delete').trigger('click')
        },
        check: () => expect(names()).toEqual([]),
        after: undefined,
      },
    ])('$name', async ({ id, act, check, after }) => {
      const { db } = await openWithOwed(id)
      await act()
      await flushPromises()
      check()
      // Whatever is still owed is sent as the page is left.
      expect(await useFlowStore().writes.flushAll()).toBe(true)
      expect(stored(db, id)).toEqual(after)
    })

    it('Export writes the owed document', async () => {
      const blobs = []
      vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => (blobs.push(blob), 'blob:x'))
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
      await openWithOwed('owed-export')
      await button(cards()[0], 'Export').trigger('click')
      await flushPromises()
      expect(JSON.parse(await blobs[0].text())).toEqual({ name: 'Alpha', data: TYPED })
      await useFlowStore().writes.flushAll()
    })
  })

  it('Open loads the whole flow, makes it current and goes to the editor entry of that flow', async () => {
    await open([row('a', 'Alpha', NOW_S, JSON.stringify(DOC))])
    await button(cards()[0], 'Open').trigger('click')
    await flushPromises()
    expect(useFlowStore().currentFlow.value).toMatchObject({ id: 'a', name: 'Alpha', data: DOC })
    expect(router.currentRoute.value.path).toBe('/editor')
    // The entry names its flow: history moves and a reload open it again.
    expect(router.options.history.state.flowId).toBe('a')
  })

  it('Export hands the session file to the web view as a download named after the session', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const blobs = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation(
      (blob) => (blobs.push(blob), 'blob:app://localhost/x'),
    )
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const clicks = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicks.push([this.getAttribute('href'), this.download])
    })
    try {
      await open([row('a', 'My flow', NOW_S, JSON.stringify(DOC))])
      await button(cards()[0], 'Export').trigger('click')
      await flushPromises()
      expect(clicks).toEqual([['blob:app://localhost/x', 'My flow.json']])
      expect(blobs[0].type).toBe('application/json')
      expect(await blobs[0].text()).toBe(JSON.stringify({ name: 'My flow', data: DOC }, null, 2))
      expect(URL.revokeObjectURL).not.toHaveBeenCalled()
      vi.runAllTimers()
      expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:app://localhost/x')
    } finally {
      vi.useRealTimers()
    }
  })

  // The host tells by the link's address how the download ended: the name its handler chose, or
  // the failure's text.
  it.each([
    [['My flow (1).json', ''], 'success', 'Exported to Downloads: My flow (1).json'],
    [
      ['My flow.json', 'Could not save into /home/u/Downloads: Permission denied (os error 13)'],
      'error',
      'Export failed: Could not save into /home/u/Downloads: Permission denied (os error 13)',
    ],
  ])('Export tells how the download ended: %j', async ([name, failure], type, message) => {
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:app://localhost/e1')
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    await open([row('a', 'My flow', NOW_S, JSON.stringify(DOC))])
    useToast().hideToast()
    await button(cards()[0], 'Export').trigger('click')
    await flushPromises()
    expect(useToast().toast.visible).toBe(false)
    // Another download's end tells nothing of this one.
    window.__HOST_DOWNLOAD_ENDED__('blob:app://localhost/other', 'x.json', '')
    await flushPromises()
    expect(useToast().toast.visible).toBe(false)
    window.__HOST_DOWNLOAD_ENDED__('blob:app://localhost/e1', name, failure)
    await flushPromises()
    expect(useToast().toast).toMatchObject({ visible: true, type, message })
  })

  it('an export of a flow that is gone is told', async () => {
    await open([row('a', 'Gone', NOW_S)], { get_flow: () => null })
    await button(cards()[0], 'Export').trigger('click')
    await flushPromises()
    expect(useToast().toast).toMatchObject({
      visible: true,
      type: 'error',
      message: 'Export failed: The session no longer exists',
    })
  })

  describe('import', () => {
    async function choose(text) {
      const input = wrapper.get('input[type="file"]')
      Object.defineProperty(input.element, 'files', {
        configurable: true,
        value:
          text === null ? [] : [new File([text], 'session.json', { type: 'application/json' })],
      })
      await input.trigger('change')
      await flushPromises()
    }

    it('a session file becomes a new session with a new id, the same name and document', async () => {
      const { host, db } = await open([row('a', 'My flow', NOW_S - 50, JSON.stringify(DOC))])
      await choose(JSON.stringify({ name: 'My flow', data: DOC, id: 'a' }, null, 2))
      const [save] = host.callsOf('save_flow')
      expect(save.args.id).toMatch(UUID_V4)
      expect(save.args).toMatchObject({ name: 'My flow', data: JSON.stringify(DOC) })
      expect(db.table.size).toBe(2)
      expect(names()).toEqual(['My flow', 'My flow'])
      expect(alert).toHaveBeenCalledWith('Session imported successfully!')
      expect(wrapper.get('input[type="file"]').element.value).toBe('')
    })

    it('a file with an empty document makes an empty session', async () => {
      const { db } = await open([])
      await choose('{"name":"Empty","data":[]}')
      expect([...db.table.values()].map((r) => [r.name, r.data])).toEqual([['Empty', '[]']])
    })

    it.each([
      ['without a name', '{"data":[]}', 'Failed to import session: Invalid session file format'],
      [
        'with a blank name',
        '{"name":"","data":[]}',
        'Failed to import session: Invalid session file format',
      ],
      ['that is not JSON', 'not json', expect.stringMatching(/^Failed to import session: .+/)],
    ])('a file %s alerts and stores nothing', async (_, text, message) => {
      const { host } = await open([])
      await choose(text)
      expect(alert).toHaveBeenCalledWith(message)
      expect(host.callsOf('save_flow')).toEqual([])
      expect(console.error).toHaveBeenCalledWith('Failed to import session:', expect.any(Error))
    })

    it('the Import button opens the file chooser', async () => {
      await open([])
      const opened = vi.fn()
      wrapper.get('input[type="file"]').element.addEventListener('click', opened)
      await wrapper.get('.header-actions').findAll('button')[0].trigger('click')
      expect(opened).toHaveBeenCalledTimes(1)
    })

    it('no file chosen does nothing', async () => {
      const { host } = await open([])
      await choose(null)
      expect(host.calls.map((c) => c.cmd)).toEqual(['get_all_flows_metadata'])
      expect(alert).not.toHaveBeenCalled()
    })
  })

  // The page's flows' writes last as long as the page: a flow deleted here stays deleted for the
  // other cases, so the delete cases take ids of their own.
  it.each([
    ['no', false, ['Alpha', 'Bravo']],
    ['yes', true, ['Bravo']],
  ])('Delete answered %s on the confirm', async (answerText, answer, left) => {
    const id = 'delete-' + answerText
    const { db } = await open([row(id, 'Alpha', NOW_S), row('b', 'Bravo', NOW_S - 10)])
    vi.stubGlobal('confirm', vi.fn().mockResolvedValue(answer))
    await button(cards()[0], 'Delete').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to delete this session?')
    expect(names()).toEqual(left)
    expect(db.table.has(id)).toBe(!answer)
  })

  it('a failed delete keeps the card', async () => {
    await open([row('delete-refused', 'Alpha', NOW_S)], {
      delete_flow: () => Promise.reject('database is locked'),
    })
    vi.stubGlobal('confirm', vi.fn().mockResolvedValue(true))
    await button(cards()[0], 'Delete').trigger('click')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('Failed to delete session:', 'database is locked')
    expect(names()).toEqual(['Alpha'])
  })

  it('a long list draws its first cards and leaves the rest for scrolling', async () => {
    await open(Array.from({ length: 500 }, (_, i) => row('f' + i, 'Flow ' + i, NOW_S - i)))
    expect(cards().length).toBeGreaterThan(0)
    expect(cards().length).toBeLessThan(500)
    expect(names()[0]).toBe('Flow 0')
    expect(wrapper.find('.more-sentinel').exists()).toBe(true)
  })
})
