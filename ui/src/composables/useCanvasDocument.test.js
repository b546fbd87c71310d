import { afterEach, describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useVueFlow } from '@vue-flow/core'
import { deferred } from '../test-support/fakeHost.js'
import { MODEL_CONFIG_DEFAULTS } from '../flow/document.js'
import { BEFORE_CLOSE_BOUND_MS, installBeforeClose, onBeforeClose } from '../host/beforeClose.js'
import { SAVE_RETRY_MS } from '../flow/flowWrites.js'
import { KEY_SAVE_DELAY_MS, createCanvasDocument } from './useCanvasDocument.js'
import { FOREIGN_NAMES } from '../test-support/documentNames.js'
import {
  NOW,
  canvasDocuments,
  edge,
  promptNode,
  sourceNode,
} from '../test-support/canvasDocument.js'

const docs = canvasDocuments()
const { openDocument } = docs
let canvasId = 0

// A label that the canvas would draw as a render object, markup included.
const FORGED_LABEL = {
  __v_isVNode: true,
  type: 'div',
  shapeFlag: 1,
  props: { innerHTML: '<img src=x onerror=alert(1)>' },
}

describe('what the canvas is given', () => {
  test.each([
    {
      name: 'a prompt node with a style, a class and a forged label',
      element: promptNode(
        'p',
        { label: 'Plan' },
        {
          style: { backgroundImage: 'url(http://127.0.0.1:9/x)' },
          class: 'x',
          label: FORGED_LABEL,
        },
      ),
      drawn: { id: 'p', type: 'prompt', position: { x: 0, y: 0 } },
    },
    {
      name: 'a source node with extra keys',
      element: sourceNode('s', { sourceText: 't' }, { style: { color: 'red' }, hidden: true }),
      drawn: { id: 's', type: 'source', position: { x: 0, y: 0 } },
    },
  ])('$name: id, type, position and data only', ({ element }) => {
    const { canvas } = openDocument([element])
    const node = canvas.findNode(element.id)
    expect(node).toMatchObject({ id: element.id, type: element.type, position: { x: 0, y: 0 } })
    for (const key of ['style', 'class', 'label', 'hidden']) expect(node[key]).toBeUndefined()
    expect(node.data.label ?? node.data.sourceText).toBe(element.data.label ?? 't')
  })

  test.each([
    [
      'a built-in node type with a forged label',
      { id: 'a', type: 'default', position: { x: 0, y: 0 }, label: FORGED_LABEL },
    ],
    ['a node of an unknown type', { id: 'b', type: 'custom', position: { x: 1, y: 2 }, data: {} }],
    ['an element that is neither node nor edge', { id: 'c', note: 'kept' }],
    ...FOREIGN_NAMES.map((type) => [
      `a node of type ${type}`,
      { id: 'd', type, position: { x: 0, y: 0 }, data: { label: 'L' } },
    ]),
  ])('%s is not drawn and is saved untouched', async (_name, element) => {
    const { canvas, document, stored } = openDocument([promptNode('p'), element])
    expect(canvas.nodes.value.map((node) => node.id)).toEqual(['p'])
    await document.save()
    expect(stored()[1]).toEqual(element)
  })

  test('an edge is drawn with its ends, type and animation only; its own presentation stays in the document', async () => {
    const stored = edge('s', 'p', { label: FORGED_LABEL, style: { stroke: 'url(#x)' }, class: 'c' })
    const { canvas, document, ...rest } = openDocument([sourceNode('s'), promptNode('p'), stored])
    const drawn = canvas.findEdge(stored.id)
    expect([drawn.source, drawn.target, drawn.type, drawn.animated]).toEqual([
      's',
      'p',
      'default',
      true,
    ])
    expect(drawn.label).toBe('')
    expect(drawn.style).toBeUndefined()
    expect(drawn.class).toBeUndefined()
    await document.save()
    expect(rest.stored()[2]).toMatchObject({
      label: FORGED_LABEL,
      style: { stroke: 'url(#x)' },
      class: 'c',
    })
  })

  test.each([
    ...['default', 'straight', 'step', 'smoothstep', 'simplebezier'].map((type) => [type, type]),
    ...FOREIGN_NAMES.map((type) => [type, 'default']),
    [7, 'default'],
  ])('an edge of type %j is drawn as %j and saved with its own type', async (type, drawn) => {
    const stored = edge('s', 'p', { type })
    const { canvas, document, ...rest } = openDocument([sourceNode('s'), promptNode('p'), stored])
    expect(canvas.findEdge(stored.id).type).toBe(drawn)
    await document.save()
    expect(rest.stored()[2].type).toBe(type)
  })

  test('a stored "__proto__" key of an edge stays a key of the saved edge', async () => {
    const stored = JSON.parse('{"id":"e","source":"s","target":"p","__proto__":{"x":1}}')
    const { document, texts } = openDocument([sourceNode('s'), promptNode('p'), stored])
    await document.save()
    expect(texts.at(-1)).toContain('"__proto__":{"x":1}')
  })

  test('an edge whose end the canvas does not draw is kept in the document', async () => {
    const dangling = edge('s', 'gone')
    const { canvas, document, stored } = openDocument([
      sourceNode('s', { sourceText: 't' }),
      dangling,
    ])
    expect(canvas.edges.value).toEqual([])
    await document.save()
    expect(stored()[1]).toEqual(dangling)
    // The document's edge still counts: the source's output follows its text.
    expect(stored()[0].data.response).toBe('t')
  })
})

describe('the saved document', () => {
  test('a flow saved by the program is saved again byte for byte', async () => {
    // As the program stores it: the canvas's edge with its presentation and its ends' points.
    const text = JSON.stringify([
      {
        id: 'node-1',
        type: 'source',
        position: { x: 700, y: 450 },
        data: {
          sourceText: 'hi',
          response: 'hi',
          searchQuery: '',
          searchResults: [],
          numSources: 3,
          lastUpdated: NOW - 5,
        },
      },
      {
        id: 'node-2',
        type: 'prompt',
        position: { x: 149, y: 415 },
        data: {
          promptTemplate: 'Say',
          response: 'R',
          responseDetails: { provider: 'ollama' },
          isImage: false,
          label: 'AI Prompt',
          modelProvider: 'ollama',
          selectedModel: 'm',
          modelConfig: MODEL_CONFIG_DEFAULTS,
        },
      },
      {
        id: 'edge-node-1-node-2',
        type: 'default',
        source: 'node-1',
        target: 'node-2',
        data: {},
        events: {},
        label: '',
        interactionWidth: 10,
        animated: true,
        style: {
          stroke: '#3498db',
          strokeWidth: 3,
          cursor: 'pointer',
          transition: 'all 0.3s ease',
        },
        class: 'flow-edge',
        sourceX: 22,
        sourceY: 159,
        targetX: 889,
        targetY: 222,
      },
    ])
    const { document, texts } = openDocument(JSON.parse(text))
    await document.save()
    expect(texts).toEqual([text])
  })

  test('nodes added later go before the edges; a new edge goes last', async () => {
    const { document, stored } = openDocument([sourceNode('s'), promptNode('p'), edge('s', 'p')])
    const id = document.addPromptNode({ x: 5, y: 6 })
    document.connect('p', id)
    await docs.writes.flushAll()
    expect(stored().map((element) => element.id)).toEqual([
      's',
      'p',
      id,
      'edge-s-p',
      `edge-p-${id}`,
    ])
  })

  test('a connected or disconnected source node has its output follow its text', async () => {
    const { document, stored, toasts } = openDocument([
      sourceNode('s', { sourceText: 'words' }),
      promptNode('p'),
    ])
    document.connect('s', 'p')
    await docs.writes.flushAll()
    expect(stored()[0].data.response).toBe('words')
    expect(toasts).toEqual(['Saved'])
    document.removeEdgeById('edge-s-p')
    await docs.writes.flushAll()
    expect(stored()[0].data.response).toBe('')
    expect(stored()).toHaveLength(2)
  })
})

describe('two elements under one id', () => {
  test.each([
    { name: 'two prompt nodes', first: 'a', second: 'a', fresh: `node-${NOW}` },
    { name: 'the ids 1 and "1"', first: 1, second: '1', fresh: `node-${NOW}` },
    {
      name: 'twins whose first fresh id an edge holds and the next a foreign element',
      first: 'a',
      second: 'a',
      fresh: `node-${NOW + 2}`,
      others: [{ id: `node-${NOW + 1}`, kind: 'sticky' }, edge('a', 'c', { id: `node-${NOW}` })],
    },
  ])('$name: a key in another node stores both prompts; edges stay with the first', async (row) => {
    const { document, stored } = openDocument([
      promptNode(row.first, { promptTemplate: 'first prompt' }),
      promptNode(row.second, { promptTemplate: 'second prompt' }),
      promptNode('c'),
      ...(row.others ?? []),
      edge(row.first, 'c'),
    ])
    document.setPromptText('c', 'typed')
    document.flushPending()
    await docs.writes.flushAll()
    const nodes = stored().filter((element) => element.type === 'prompt')
    expect(nodes.map((node) => [node.id, node.data.promptTemplate])).toEqual([
      [String(row.first), 'first prompt'],
      [row.fresh, 'second prompt'],
      ['c', 'typed'],
    ])
    const edges = stored().filter((element) => 'source' in element)
    expect(edges.map((link) => [link.source, link.target])).toEqual([
      ...(row.others ? [['a', 'c']] : []),
      [row.first, 'c'],
    ])
  })

  test('a node and an edge under one id: removing the edge keeps the node', async () => {
    const { document, stored } = openDocument([
      promptNode('x', { promptTemplate: 'kept' }),
      promptNode('a'),
      promptNode('b'),
      edge('a', 'b', { id: 'x' }),
      edge('b', 'a', { id: 'y' }),
    ])
    document.removeEdgeById('x')
    document.onEdgesChange([{ type: 'remove', id: 'y', source: 'b', target: 'a' }])
    await docs.writes.flushAll()
    expect(stored().map((element) => [element.id, element.data?.promptTemplate])).toEqual([
      ['x', 'kept'],
      ['a', ''],
      ['b', ''],
    ])
  })

  test('a new node takes no id of the document, not even one of an element not drawn', async () => {
    const { document } = openDocument([
      promptNode(`node-${NOW}`),
      { id: `node-${NOW + 1}`, kind: 'sticky' },
      edge('a', 'b', { id: `node-${NOW + 2}` }),
    ])
    expect(document.addPromptNode({ x: 0, y: 0 })).toBe(`node-${NOW + 3}`)
  })
})

describe('updateNode', () => {
  test('merges the old fields, then the new ones, into a new data object', () => {
    const { canvas, document } = openDocument([promptNode('p', { label: 'L', response: 'r' })])
    const before = canvas.findNode('p').data
    expect(document.updateNode('p', { response: 'new', details: { a: 1 } })).toBe(true)
    const after = canvas.findNode('p').data
    expect(after).not.toBe(before)
    expect(after).toMatchObject({ label: 'L', response: 'new', details: { a: 1 } })
    expect(before.response).toBe('r')
    expect(document.updateNode('missing', { response: 'x' })).toBe(false)
  })

  test.each([
    ['an image model', 'gpt-image-1', false, true],
    ['a text model after an image one', 'gpt-4o', true, true],
    ['a text model', 'gpt-4o', false, false],
  ])('choosing %s sets isImage as the provider table says', (_name, model, before, isImage) => {
    const canvas = useVueFlow({ id: `canvas-document-test-${++canvasId}` })
    const document = createCanvasDocument({
      canvas,
      store: { currentFlow: ref(null), writes: docs.writes },
      toast: { showSuccess() {}, showError() {} },
      isImageModel: (name) => name === 'gpt-image-1',
    })
    document.load({
      id: 'f',
      data: [promptNode('p', { isImage: before, modelConfig: { seed: 1 } })],
    })
    document.setModel('p', { provider: 'openai', model, config: { temperature: 1 } })
    expect(canvas.findNode('p').data).toMatchObject({
      modelProvider: 'openai',
      selectedModel: model,
      isImage,
      modelConfig: { ...MODEL_CONFIG_DEFAULTS, seed: 1, temperature: 1 },
    })
  })
})

describe('saving keys', () => {
  test('a burst of keys in one field saves once, within 300 ms of the last, with one "Saved"', async () => {
    vi.useFakeTimers()
    const { document, texts, toasts, stored, tick } = openDocument([sourceNode('s')])
    for (const text of ['h', 'he', 'hel', 'hell', 'hello']) {
      document.setSourceText('s', text)
      tick(80)
      await vi.advanceTimersByTimeAsync(80)
    }
    expect(texts).toEqual([])
    await vi.advanceTimersByTimeAsync(KEY_SAVE_DELAY_MS - 80)
    expect(texts).toHaveLength(1)
    expect(stored()[0].data).toMatchObject({ sourceText: 'hello', lastUpdated: NOW + 320 })
    expect(toasts).toEqual(['Saved'])
  })

  test.each([
    ['leaving the field', (document) => document.leaveField()],
    ['leaving the page', (document) => document.flushPending()],
    ['closing the page', (document) => document.close()],
  ])('%s saves pending keys at once', async (_name, leave) => {
    vi.useFakeTimers()
    const { document, texts, stored } = openDocument([sourceNode('s'), promptNode('p')])
    document.setSourceText('s', 'abc')
    document.setPromptText('p', 'xyz')
    leave(document)
    await vi.advanceTimersByTimeAsync(0)
    expect(texts).toHaveLength(1)
    expect(stored()[0].data.sourceText).toBe('abc')
    expect(stored()[1].data.promptTemplate).toBe('xyz')
    await vi.advanceTimersByTimeAsync(KEY_SAVE_DELAY_MS * 2)
    expect(texts).toHaveLength(1)
  })

  test('a drag saves 2 s after its end; keys typed meanwhile still save within 300 ms', async () => {
    vi.useFakeTimers()
    const { document, texts } = openDocument([sourceNode('s')])
    document.onNodesChange([{ type: 'position', id: 's', dragging: false }])
    document.setSourceText('s', 'a')
    await vi.advanceTimersByTimeAsync(KEY_SAVE_DELAY_MS)
    expect(texts).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(2000 - KEY_SAVE_DELAY_MS)
    expect(texts).toHaveLength(2)
  })

  test('one save in flight at a time; what lands last is the newest document, built once', async () => {
    const gates = []
    const { document, texts, canvas } = openDocument([sourceNode('s')], {
      send: () => {
        const gate = deferred()
        gates.push(gate)
        return gate.promise
      },
    })
    document.setSourceText('s', 'one')
    document.leaveField()
    for (const text of ['two', 'three', 'four']) {
      document.setSourceText('s', text)
      document.leaveField()
    }
    expect(texts.map((text) => JSON.parse(text)[0].data.sourceText)).toEqual(['one'])
    gates[0].resolve()
    await vi.waitFor(() => expect(texts).toHaveLength(2))
    expect(JSON.parse(texts[1])[0].data.sourceText).toBe('four')
    gates[1].resolve()
    await docs.writes.flushAll()
    expect(texts).toHaveLength(2)
    expect(JSON.parse(texts.at(-1))[0].data.sourceText).toBe(canvas.findNode('s').data.sourceText)
  })

  test('a change waiting behind a save in flight is written with the page it came from', async () => {
    const gate = deferred()
    const { document, texts, canvas } = openDocument([sourceNode('s')], {
      send: () => (texts.length === 1 ? gate.promise : undefined),
    })
    document.setSourceText('s', 'first')
    document.leaveField()
    document.setSourceText('s', 'second')
    document.close()
    // The canvas of the next page may hold another flow by the time the save goes.
    canvas.setNodes([])
    gate.resolve()
    await docs.writes.flushAll()
    expect(texts.map((text) => JSON.parse(text)[0]?.data.sourceText)).toEqual(['first', 'second'])
  })

  test('the window closing waits for the save in flight and the pending keys', async () => {
    const gate = deferred()
    const { document, texts } = openDocument([sourceNode('s')], {
      send: () => (texts.length === 1 ? gate.promise : undefined),
    })
    document.setSourceText('s', 'a')
    document.leaveField()
    document.setSourceText('s', 'ab')
    let done = false
    const closing = docs.writes.flushAll().then(() => (done = true))
    await Promise.resolve()
    expect(done).toBe(false)
    gate.resolve()
    await closing
    expect(texts.map((text) => JSON.parse(text)[0].data.sourceText)).toEqual(['a', 'ab'])
  })

  test('without a current flow nothing is sent and the toast says so', async () => {
    const { document, store, texts, toasts } = openDocument([sourceNode('s')])
    store.currentFlow.value = null
    expect(await document.save(true)).toBe(false)
    expect(texts).toEqual([])
    expect(toasts).toEqual(['No current flow set. Unable to save.'])
  })

  test('a failed save shows its text, and the next change saves again', async () => {
    let fail = true
    const { document, texts, toasts } = openDocument([sourceNode('s')], {
      send: async () => {
        if (fail) throw 'disk full'
      },
    })
    expect(await document.save(true)).toBe(false)
    expect(toasts).toEqual(['Save failed: disk full'])
    fail = false
    expect(await document.save(true)).toBe(true)
    expect(texts).toHaveLength(2)
  })
})

describe('a save the database refused stays owed', () => {
  const REFUSED = 'Save failed: database is locked'

  // The database as another program holding its lock makes it: refused while `locked`; a
  // `gate` holds an attempt open, and so does a busy wait of `waitMs`.
  function lockedDatabase() {
    const db = { locked: true, gate: null, waitMs: 0, sent: [], stored: null }
    db.send = async (text) => {
      db.sent.push(JSON.parse(text)[0].data.sourceText)
      if (db.gate) await db.gate.promise
      if (db.waitMs) await new Promise((resolve) => setTimeout(resolve, db.waitMs))
      if (db.locked) throw 'database is locked'
      db.stored = JSON.parse(text)[0].data.sourceText
    }
    return db
  }

  // Typed, then no further change; the keys' save is refused.
  async function typedWhileLocked(db) {
    const opened = openDocument([sourceNode('s')], { send: db.send })
    opened.document.setSourceText('s', 'typed')
    opened.document.leaveField()
    await vi.advanceTimersByTimeAsync(0)
    expect(opened.toasts).toEqual([REFUSED])
    return opened
  }

  test.each([1, 3])(
    'refused %i times, then free: every refusal shows its toast and the timer lands the text with "Saved"',
    async (refusals) => {
      vi.useFakeTimers()
      const db = lockedDatabase()
      const { toasts } = await typedWhileLocked(db)
      for (let retry = 1; retry < refusals; retry++)
        await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
      expect(db.sent).toHaveLength(refusals)
      expect(toasts).toEqual(Array(refusals).fill(REFUSED))
      db.locked = false
      await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS - 1)
      expect(db.stored).toBeNull()
      await vi.advanceTimersByTimeAsync(1)
      expect(db.stored).toBe('typed')
      expect(toasts.at(-1)).toBe('Saved')
      await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 3)
      expect(db.sent).toHaveLength(refusals + 1)
    },
  )

  // The page's hook and route guard, over this test's docs.writes.
  async function leavingSetUp() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: ['/editor', '/sessions'].map((path) => ({ path, component: { render: () => null } })),
    })
    await router.push('/editor')
    const target = {}
    installBeforeClose(target, router)
    stopLeaving = onBeforeClose(() => docs.writes.flushAll())
    return { router, target }
  }
  let stopLeaving = null
  afterEach(() => stopLeaving?.())

  const leaving = [
    ['the host closing the window or reloading', (target) => target.__HOST_BEFORE_CLOSE__()],
    ['a route change', (_target, router) => router.push('/sessions')],
  ]

  test.each(leaving)(
    '%s sends the owed document again and waits for it to land',
    async (_name, leave) => {
      vi.useFakeTimers()
      const { router, target } = await leavingSetUp()
      const db = lockedDatabase()
      const { toasts } = await typedWhileLocked(db)
      db.locked = false
      db.gate = deferred()
      let left = false
      const done = leave(target, router).then(() => (left = true))
      await vi.advanceTimersByTimeAsync(1000)
      expect(db.sent).toEqual(['typed', 'typed'])
      expect(left).toBe(false)
      db.gate.resolve()
      await vi.advanceTimersByTimeAsync(0)
      expect(left).toBe(true)
      await done
      expect(db.stored).toBe('typed')
      expect(toasts).toEqual([REFUSED, 'Saved'])
    },
  )

  test('the close keeps trying after each refusal within its bound: true once the text lands', async () => {
    vi.useFakeTimers()
    const { target } = await leavingSetUp()
    const db = lockedDatabase()
    await typedWhileLocked(db)
    db.waitMs = 2000
    let answer
    target.__HOST_BEFORE_CLOSE__().then((value) => (answer = value))
    await vi.advanceTimersByTimeAsync(5000)
    expect(db.sent.length).toBeGreaterThanOrEqual(3)
    expect(answer).toBeUndefined()
    db.locked = false
    // The attempt after the next pause lands.
    await vi.advanceTimersByTimeAsync(750 + 2000)
    expect(answer).toBe(true)
    expect(db.stored).toBe('typed')
  })

  test('the close answers false once its bound has passed with the text still refused', async () => {
    vi.useFakeTimers()
    const { target } = await leavingSetUp()
    const db = lockedDatabase()
    await typedWhileLocked(db)
    let answer
    target.__HOST_BEFORE_CLOSE__().then((value) => (answer = value))
    await vi.advanceTimersByTimeAsync(BEFORE_CLOSE_BOUND_MS - 1)
    expect(answer).toBeUndefined()
    expect(db.sent.length).toBeGreaterThan(5)
    await vi.advanceTimersByTimeAsync(1)
    expect(answer).toBe(false)
    expect(docs.writes.owes('f')).toBe(true)
  })

  test('a newer change supersedes the owed document: only the newest is sent again', async () => {
    vi.useFakeTimers()
    const db = lockedDatabase()
    const { document } = await typedWhileLocked(db)
    document.setSourceText('s', 'typed more')
    await vi.advanceTimersByTimeAsync(KEY_SAVE_DELAY_MS)
    expect(db.sent).toEqual(['typed', 'typed more'])
    db.locked = false
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 3)
    expect(db.sent).toEqual(['typed', 'typed more', 'typed more'])
    expect(db.stored).toBe('typed more')
  })

  test('one attempt at a time: the timer sends nothing while a retry is still in flight', async () => {
    vi.useFakeTimers()
    const db = lockedDatabase()
    const { toasts } = await typedWhileLocked(db)
    db.gate = deferred()
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(db.sent).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 3)
    expect(db.sent).toHaveLength(2)
    db.locked = false
    db.gate.resolve()
    await vi.advanceTimersByTimeAsync(0)
    expect(db.stored).toBe('typed')
    expect(toasts).toEqual([REFUSED, 'Saved'])
  })

  test('the flow opened again while its save is owed shows the owed text and saves it under its name now', async () => {
    vi.useFakeTimers()
    const db = lockedDatabase()
    const { document } = await typedWhileLocked(db)
    document.close()
    // The database still holds the old document; the flow was renamed meanwhile.
    const names = []
    const again = openDocument([sourceNode('s')], {
      send: db.send,
      flow: { id: 'f', name: 'Renamed' },
    })
    const updateFlow = again.store.updateFlow
    again.store.updateFlow = (id, name, saved) => (names.push(name), updateFlow(id, name, saved))
    expect(again.canvas.findNode('s').data.sourceText).toBe('typed')
    db.locked = false
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(db.stored).toBe('typed')
    expect(names.at(-1)).toBe('Renamed')
  })

  test('the timer goes on once the editor is closed, telling nothing there', async () => {
    vi.useFakeTimers()
    const db = lockedDatabase()
    const { document, toasts } = await typedWhileLocked(db)
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(db.sent).toHaveLength(2)
    expect(toasts).toEqual([REFUSED, REFUSED])
    document.close()
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 2)
    expect(db.sent).toHaveLength(4)
    db.locked = false
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(db.stored).toBe('typed')
    expect(toasts).toEqual([REFUSED, REFUSED])
  })
})

test('another flow opened in the editor: the keys typed before go to the flow they were typed in', async () => {
  const { document, store, texts } = openDocument([sourceNode('s')])
  const saves = []
  store.updateFlow = async (id, name, saved) => {
    saves.push([id, saved.map((element) => element.data?.sourceText)])
    texts.push(JSON.stringify(saved))
  }
  document.setSourceText('s', 'typed in f')
  const next = { id: 'g', name: 'Other', data: [sourceNode('t', { sourceText: 'g text' })] }
  store.currentFlow.value = next
  document.load(next)
  document.setSourceText('t', 'typed in g')
  document.leaveField()
  await docs.writes.flushAll()
  expect(saves).toEqual([
    ['f', ['typed in f']],
    ['g', ['typed in g']],
  ])
})
