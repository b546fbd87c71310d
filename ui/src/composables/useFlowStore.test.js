import { beforeEach, describe, expect, it, vi } from 'vitest'
import { toRaw } from 'vue'
import { installFakeHost } from '../test-support/fakeHost.js'
import { KEPT_KEY } from '../flow/keptForReload.js'
import { RUNNING_KEY } from '../flow/runningNodes.js'
import { beforeClose } from '../host/beforeClose.js'
import { lastingRefusal, takeBackOwed, takeInterruptedRuns, useFlowStore } from './useFlowStore.js'

const FLOW_ROWS = [
  { id: 'b', name: 'Newer', data: '[{"id":"1"}]', created_at: 20, updated_at: 20 },
  { id: 'a', name: 'Older', data: '[]', created_at: 10, updated_at: 10 },
]

describe('useFlowStore', () => {
  beforeEach(() => {
    for (const level of ['log', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
    useFlowStore().setCurrentFlow(null)
  })

  it('loads the flow list in reply order, without the documents', async () => {
    const host = installFakeHost({ get_all_flows_metadata: () => FLOW_ROWS })
    const store = useFlowStore()
    const flows = await store.loadFlows()
    expect(host.calls[0]).toMatchObject({ cmd: 'get_all_flows_metadata', args: {} })
    expect(flows).toEqual([
      { id: 'b', name: 'Newer', updated_at: 20, created_at: 20 },
      { id: 'a', name: 'Older', updated_at: 10, created_at: 10 },
    ])
    expect(Object.keys(flows[0])).toEqual(['id', 'name', 'updated_at', 'created_at'])
    expect(store.flows.value).toEqual(flows)
  })

  it('a failed load logs the error, keeps the list and rejects with the bare text', async () => {
    installFakeHost({ get_all_flows_metadata: () => FLOW_ROWS })
    const store = useFlowStore()
    await store.loadFlows()
    installFakeHost({ get_all_flows_metadata: () => Promise.reject('database is locked') })
    await expect(store.loadFlows()).rejects.toBe('database is locked')
    expect(console.error).toHaveBeenCalledWith('Error loading flows:', 'database is locked')
    expect(store.flows.value).toHaveLength(2)
  })

  it.each([
    ['a stored document', '[{"id":"n1"}]', [{ id: 'n1' }]],
    ['the document "null"', 'null', null],
    ['an empty text', '', ''],
  ])('loadFullFlow parses %s', async (_, data, parsed) => {
    installFakeHost({
      get_flow: () => ({ id: 'f', name: 'F', data, created_at: 1, updated_at: 1 }),
    })
    const flow = await useFlowStore().loadFullFlow('f')
    expect(flow.data).toEqual(parsed)
  })

  it('loadFullFlow of an unknown id gives null without an error line', async () => {
    installFakeHost({ get_flow: () => null })
    await expect(useFlowStore().loadFullFlow('missing')).resolves.toBeNull()
    expect(console.error).not.toHaveBeenCalled()
  })

  it('getFlow passes a document that does not parse on as the parse error', async () => {
    installFakeHost({
      get_flow: () => ({ id: 'f', name: 'F', data: '{oops', created_at: 1, updated_at: 1 }),
    })
    await expect(useFlowStore().getFlow('f')).rejects.toBeInstanceOf(SyntaxError)
    expect(console.error).toHaveBeenCalledWith('Error getting flow:', expect.any(SyntaxError))
  })

  it('saves documents as compact JSON text', async () => {
    const host = installFakeHost({ save_flow: () => null })
    const store = useFlowStore()
    await store.saveFlow({ id: 'n', name: 'New session', data: [] })
    await store.updateFlow('n', 'Renamed', [{ id: 'x', position: { x: 1, y: 2 } }])
    expect(host.callsOf('save_flow').map((c) => c.args)).toEqual([
      { id: 'n', name: 'New session', data: '[]' },
      { id: 'n', name: 'Renamed', data: '[{"id":"x","position":{"x":1,"y":2}}]' },
    ])
    // The canvas's document is serialised once and travels as the call's raw text.
    expect(host.callsOf('save_flow').map((c) => c.raw)).toEqual([false, true])
  })

  it('a long document goes in a turn of its own, whole, also from a page that draws no frames', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    // A hidden window: no frame ever comes.
    vi.stubGlobal('requestAnimationFrame', () => 0)
    try {
      const host = installFakeHost({ save_flow: () => null })
      const document = [{ id: 'x', position: { x: 0, y: 0 }, text: '"a'.repeat(1 << 21) }]
      const saved = useFlowStore().updateFlow('long', 'Long', document)
      await vi.advanceTimersByTimeAsync(0)
      expect(host.callsOf('save_flow')).toHaveLength(0)
      await vi.advanceTimersByTimeAsync(100)
      await saved
      expect(host.callsOf('save_flow').map((c) => c.args.data)).toEqual([JSON.stringify(document)])
    } finally {
      vi.unstubAllGlobals()
      vi.useRealTimers()
    }
  })

  it.each([
    [
      'saveFlow',
      (s) => s.saveFlow({ id: '', name: 'x', data: [] }),
      'save_flow',
      'Error saving flow:',
    ],
    ['updateFlow', (s) => s.updateFlow('', 'x', []), 'save_flow', 'Error updating flow:'],
    ['deleteFlow', (s) => s.deleteFlow(''), 'delete_flow', 'Error deleting flow:'],
    [
      'saveChat',
      (s) => s.saveChat({ id: 'c', flowId: 'f', messages: '[]' }),
      'save_chat',
      'Error saving chat:',
    ],
    ['getChat', (s) => s.getChat('c'), 'get_chat', 'Error getting chat:'],
    [
      'listChatsForFlow',
      (s) => s.listChatsForFlow('f'),
      'list_chats_for_flow',
      'Error listing chats:',
    ],
    ['deleteChat', (s) => s.deleteChat('c'), 'delete_chat', 'Error deleting chat:'],
  ])('%s logs its own line and rejects with the command text', async (_, call, cmd, line) => {
    installFakeHost({ [cmd]: () => Promise.reject('Flow ID cannot be empty') })
    await expect(call(useFlowStore())).rejects.toBe('Flow ID cannot be empty')
    expect(console.error).toHaveBeenCalledWith(line, 'Flow ID cannot be empty')
  })

  it('sends chat messages unchanged and returns chat replies as they come', async () => {
    const chat = {
      id: 'c',
      flowId: 'f',
      messages: '[{"role":"user"}]',
      created_at: 1,
      updated_at: 1,
    }
    const host = installFakeHost({
      save_chat: () => null,
      get_chat: () => chat,
      list_chats_for_flow: () => [chat],
    })
    const store = useFlowStore()
    await store.saveChat({ id: 'c', flowId: 'f', messages: '[{"role":"user"}]' })
    expect(host.calls[0].args).toEqual({ id: 'c', flowId: 'f', messages: '[{"role":"user"}]' })
    await expect(store.getChat('c')).resolves.toBe(chat)
    await expect(store.listChatsForFlow('f')).resolves.toEqual([chat])
    expect(host.calls[2].args).toEqual({ flowId: 'f' })
  })

  it('shares the list and the current flow between callers, holding the object itself', () => {
    const sessions = useFlowStore()
    const canvas = useFlowStore()
    const flow = { id: 'x', name: 'X', data: [] }
    sessions.setCurrentFlow(flow)
    expect(toRaw(canvas.currentFlow.value)).toBe(flow)
    expect(canvas.flows).toBe(sessions.flows)
  })

  it.each([
    ['a stored value', 'sk-secret-value', 'Value present (not showing for security)'],
    ['the empty text', '', 'No value found'],
    ['no value', null, 'No value found'],
  ])('getSetting of %s returns it and never logs it', async (_, value, line) => {
    installFakeHost({ get_setting: () => value })
    await expect(useFlowStore().getSetting('openai_api_key')).resolves.toBe(value)
    expect(console.log).toHaveBeenCalledWith('Invoking get_setting command for key: openai_api_key')
    expect(console.log).toHaveBeenCalledWith(
      'get_setting command for openai_api_key completed successfully:',
      line,
    )
    if (value) expect(JSON.stringify(console.log.mock.calls)).not.toContain(value)
  })

  it('saveSetting and getAllSettings pass failures on after the details line', async () => {
    installFakeHost({
      save_setting: () => Promise.reject('Failed to save setting: disk full'),
      get_all_settings: () => Promise.reject('poisoned lock: another task failed inside'),
    })
    const store = useFlowStore()
    await expect(store.saveSetting('theme', 'dark')).rejects.toBe(
      'Failed to save setting: disk full',
    )
    await expect(store.getAllSettings()).rejects.toBe('poisoned lock: another task failed inside')
    expect(console.error).toHaveBeenCalledWith(
      'Error in save_setting command for key theme:',
      'Failed to save setting: disk full',
    )
    expect(console.error).toHaveBeenCalledWith('Error details:', {
      name: undefined,
      message: undefined,
      stack: undefined,
      cause: undefined,
    })
    expect(console.error).toHaveBeenCalledWith(
      'Error in get_all_settings command:',
      'poisoned lock: another task failed inside',
    )
  })

  it('getAllSettings logs the number of settings, not their values', async () => {
    const settings = [
      { id: '1', key: 'anthropic_api_key', value: 'sk-ant-xyz', created_at: 1, updated_at: 1 },
    ]
    installFakeHost({ get_all_settings: () => settings })
    await expect(useFlowStore().getAllSettings()).resolves.toBe(settings)
    expect(console.log).toHaveBeenCalledWith('get_all_settings completed successfully:', 1)
    expect(JSON.stringify(console.log.mock.calls)).not.toContain('sk-ant-xyz')
  })
})

describe('a reload hands the owed documents to the next page', () => {
  const kept = () => JSON.parse(window.sessionStorage.getItem(KEPT_KEY) ?? 'null')

  it('kept as the page goes, taken back and owed by the next one, forgotten once stored', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const table = new Map()
    let locked = true
    let cutOff = false
    installFakeHost({
      save_flow: ({ id, name, data }) => {
        if (cutOff) throw 'Load failed'
        if (locked) throw 'database is locked'
        table.set(id, { name, data })
        return null
      },
    })
    const store = useFlowStore()
    await store.updateFlow('reloaded', 'Typed', [{ id: 'n' }]).catch(() => {})
    window.dispatchEvent(new Event('pagehide'))
    // Earlier cases of this file left refusals owed too.
    const handed = kept().filter((debt) => debt.id === 'reloaded')
    expect(handed).toEqual([
      { id: 'reloaded', name: 'Typed', document: [{ id: 'n' }], failure: 'database is locked' },
    ])

    // The same document sent again and cut off as the page goes: the database's text stays.
    cutOff = true
    await Promise.allSettled(store.writes.retry())
    window.dispatchEvent(new Event('pagehide'))
    expect(kept().find((debt) => debt.id === 'reloaded').failure).toBe('database is locked')
    cutOff = false

    // The next page: its writes have not met the flow yet.
    window.sessionStorage.setItem(KEPT_KEY, JSON.stringify([{ ...handed[0], id: 'next-page' }]))
    expect(takeBackOwed()).toBe(1)
    expect(kept()).toBeNull()
    expect(store.writes.owes('next-page')).toBe(true)
    // Owed by this page now, it is kept for the one after it.
    await Promise.resolve()
    expect(kept().map((debt) => debt.id)).toContain('next-page')
    expect(store.writes.lastFailure()).toBe('database is locked')

    // An earlier hand-over left in place is forgotten once everything has landed.
    window.sessionStorage.setItem(KEPT_KEY, JSON.stringify(handed))
    locked = false
    expect(await beforeClose(1000)).toBe(true)
    expect(kept()).toBeNull()
    expect(table.get('next-page')).toEqual({ name: 'Typed', data: '[{"id":"n"}]' })
  })
})

describe('what the page owes outlives its process', () => {
  const kept = () => JSON.parse(window.sessionStorage.getItem(KEPT_KEY) ?? 'null')
  const keptOf = (id) => kept()?.find((debt) => debt.id === id)

  it('kept from the moment it is owed, written again only when what is owed changes, forgotten once stored', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const table = new Map()
    let locked = true
    installFakeHost({
      save_flow: ({ id, data }) => {
        if (locked) throw 'database is locked'
        table.set(id, data)
        return null
      },
    })
    const store = useFlowStore()
    // Earlier cases of this file may have left refusals owed: all of them land first.
    locked = false
    await store.writes.flushAll()
    locked = true

    const big = [{ id: 'n', data: { sourceText: 'x'.repeat(100000) } }]
    await store.updateFlow('crashing', 'Typed', big).catch(() => {})
    await Promise.resolve()
    expect(keptOf('crashing')).toEqual({
      id: 'crashing',
      name: 'Typed',
      document: big,
      failure: 'database is locked',
    })

    // Sent again and refused again: nothing owed changed, nothing is written (a mark left in
    // the entry stays).
    const marked = JSON.stringify([{ ...keptOf('crashing'), failure: 'mark' }])
    window.sessionStorage.setItem(KEPT_KEY, marked)
    await Promise.allSettled(store.writes.retry())
    await Promise.resolve()
    expect(window.sessionStorage.getItem(KEPT_KEY)).toBe(marked)
    // A newer document refused is.
    await store.updateFlow('crashing', 'Typed', [{ id: 'm' }]).catch(() => {})
    await Promise.resolve()
    expect(keptOf('crashing')).toMatchObject({
      document: [{ id: 'm' }],
      failure: 'database is locked',
    })

    locked = false
    await Promise.allSettled(store.writes.retry())
    await Promise.resolve()
    expect(kept()).toBeNull()
    expect(table.get('crashing')).toBe('[{"id":"m"}]')
  })

  it.each([
    ['an empty name', 'Flow name cannot be empty', true],
    ['a document that is not JSON', 'Invalid JSON data in flow: syntax error at byte 1', true],
    [
      'an argument of the wrong type',
      'invalid args `data` for command `save_flow`: expected a string',
      true,
    ],
    [
      'a call past the body limit',
      "invalid args for command `save_flow`: the call's body is larger than the limit of 268435456 bytes (256 MiB)",
      true,
    ],
    ['a held database', 'database is locked', false],
    ['a full disk', 'Failed to save flow: database or disk is full', false],
    [
      'the same sentences from another command',
      'invalid args `id` for command `get_flow`: x',
      false,
    ],
  ])('a refusal for %s lasts: %s', (_, failure, lasting) => {
    expect(lastingRefusal(failure)).toBe(lasting)
  })

  it('a run is kept for the next page from its start until it ends, and taken once', () => {
    window.sessionStorage.removeItem(RUNNING_KEY)
    const { running } = useFlowStore()
    const run = running.begin('f', 'b')
    expect(JSON.parse(window.sessionStorage.getItem(RUNNING_KEY))).toEqual([
      { flow: 'f', node: 'b' },
    ])
    running.end(run)
    expect(window.sessionStorage.getItem(RUNNING_KEY)).toBeNull()

    running.begin('f', 'b')
    running.begin('f', 'c')
    expect(takeInterruptedRuns()).toBe(2)
    expect(takeInterruptedRuns()).toBe(0)
  })
})
