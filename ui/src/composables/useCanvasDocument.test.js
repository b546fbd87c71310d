import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useVueFlow } from '@vue-flow/core'
import { deferred } from '../test-support/fakeHost.js'
import { MODEL_CONFIG_DEFAULTS } from '../flow/document.js'
import { BEFORE_CLOSE_BOUND_MS, installBeforeClose, onBeforeClose } from '../host/beforeClose.js'
import { SAVE_RETRY_MS, createFlowWrites } from '../flow/flowWrites.js'
import { KEY_SAVE_DELAY_MS, createCanvasDocument } from './useCanvasDocument.js'
import { FOREIGN_NAMES } from '../test-support/documentNames.js'

const NOW = 1700000000000

let canvasId = 0
const opened = []

// The flows' writes of one test, shared by the documents it opens; each write goes out through
// the store of the document opened last.
let writes
let sendingStore
beforeEach(() => {
  const route = {}
  sendingStore = route
  writes = createFlowWrites({
    send: (id, name, document) => route.store.updateFlow(id, name, document),
  })
})

// A document over a fresh canvas store. `send` stands for the host's save_flow: it gets the
// document's JSON text and may hold the save open.
function openDocument(stored, { send = async () => {}, flow = { id: 'f', name: 'Flow' } } = {}) {
  const canvas = useVueFlow({ id: `canvas-document-test-${++canvasId}` })
  const texts = []
  const toasts = []
  const store = {
    currentFlow: ref(flow),
    writes,
    async updateFlow(id, name, document) {
      const text = JSON.stringify(document)
      texts.push(text)
      await send(text)
    },
  }
  sendingStore.store = store
  let clock = NOW
  const document = createCanvasDocument({
    canvas,
    store,
    toast: {
      showSuccess: (message) => toasts.push(message),
      showError: (message) => toasts.push(message),
    },
    now: () => clock,
  })
  document.open()
  opened.push(document)
  document.load({ ...flow, data: stored })
  return {
    canvas,
    document,
    texts,
    toasts,
    store,
    stored: () => JSON.parse(texts.at(-1)),
    tick: (ms) => (clock += ms),
  }
}

const promptNode = (id, data = {}, extra = {}) => ({
  id,
  type: 'prompt',
  position: { x: 0, y: 0 },
  data,
  ...extra,
})
const sourceNode = (id, data = {}, extra = {}) => ({
  id,
  type: 'source',
  position: { x: 0, y: 0 },
  data,
  ...extra,
})
const edge = (source, target, extra = {}) => ({
  id: `edge-${source}-${target}`,
  source,
  target,
  type: 'default',
  animated: true,
  data: {},
  ...extra,
})

// A label that the canvas would draw as a render object, markup included.
const FORGED_LABEL = {
  __v_isVNode: true,
  type: 'div',
  shapeFlag: 1,
  props: { innerHTML: '<img src=x onerror=alert(1)>' },
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'])
    vi.spyOn(console, level).mockImplementation(() => {})
})

afterEach(async () => {
  for (const document of opened.splice(0)) document.close()
  await writes.flushAll()
  vi.useRealTimers()
})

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
    await writes.flushAll()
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
    await writes.flushAll()
    expect(stored()[0].data.response).toBe('words')
    expect(toasts).toEqual(['Saved'])
    document.removeEdgeById('edge-s-p')
    await writes.flushAll()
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
    await writes.flushAll()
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
    await writes.flushAll()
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
      store: { currentFlow: ref(null), writes },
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
    await writes.flushAll()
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
    await writes.flushAll()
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
    const closing = writes.flushAll().then(() => (done = true))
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

  // The page's hook and route guard, over this test's writes.
  async function leavingSetUp() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: ['/editor', '/sessions'].map((path) => ({ path, component: { render: () => null } })),
    })
    await router.push('/editor')
    const target = {}
    installBeforeClose(target, router)
    stopLeaving = onBeforeClose(() => writes.flushAll())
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
    expect(writes.owes('f')).toBe(true)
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

test('a failed run stores its error answer without the toast of a finished run', async () => {
  const { document, toasts, stored } = openDocument([
    promptNode('a', { promptTemplate: 'p', modelProvider: 'ollama', selectedModel: 'm' }),
  ])
  document.attachProvider('a', () => ({
    api: { generate: async () => Promise.reject(new Error('model exploded')) },
    choice: 'ollama',
  }))
  await document.executePrompt('a')
  await writes.flushAll()
  expect(stored()[0].data.response).toBe('Error: model exploded')
  expect(toasts).toEqual(['Saved'])
})

describe('a chain', () => {
  const ready = (id, prompt) =>
    promptNode(id, { promptTemplate: prompt, modelProvider: 'ollama', selectedModel: 'm' })

  test('its answers are stored at most every 300 ms, and its end stores all of them', async () => {
    vi.useFakeTimers()
    const ids = ['a', 'b', 'c', 'd', 'e', 'f']
    const { document, texts, toasts, stored } = openDocument([
      ...ids.map((id) => ready(id, `prompt ${id}`)),
      ...ids.slice(1).map((id, index) => edge(ids[index], id)),
    ])
    const answerIn = (ms) => (prompt) =>
      new Promise((resolve) => setTimeout(() => resolve({ text: `answer to ${prompt}` }), ms))
    for (const id of ids) {
      document.attachProvider(id, () => ({ api: { generate: answerIn(100) }, choice: 'ollama' }))
    }
    const chain = document.executeChain('a')
    await vi.advanceTimersByTimeAsync(ids.length * 100)
    await chain
    await writes.flushAll()
    // Six answers 100 ms apart: one save on the way, one at the end.
    expect(texts).toHaveLength(2)
    expect(
      stored()
        .slice(0, 6)
        .map((node) => node.data.response),
    ).toEqual(ids.map((id) => `answer to prompt ${id}`))
    expect(toasts.filter((text) => text === 'Execution complete')).toHaveLength(6)
    expect(toasts.slice(-2)).toEqual(['Chain complete', 'Saved'])
    expect(document.chainRunning.value).toBe(false)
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
  await writes.flushAll()
  expect(saves).toEqual([
    ['f', ['typed in f']],
    ['g', ['typed in g']],
  ])
})

describe('a run whose canvas has gone', () => {
  const ready = (id, data = {}) =>
    promptNode(id, {
      promptTemplate: `prompt ${id}`,
      modelProvider: 'ollama',
      selectedModel: 'm',
      ...data,
    })

  // The flows table of the test: every write lands in it, and the writes read it back.
  function storedFlows() {
    const rows = new Map()
    writes = createFlowWrites({
      send: async (id, name, document) => {
        rows.set(id, { id, name, data: JSON.parse(JSON.stringify(document)) })
      },
      load: async (id) => rows.get(id) ?? null,
    })
    return {
      rows,
      answers: (id = 'f') =>
        Object.fromEntries(
          rows
            .get(id)
            .data.filter((element) => element.position)
            .map((node) => [node.id, node.data.response]),
        ),
    }
  }

  // Each node answers "answer to <its prompt>" once `release(id)` is called, or fails then
  // when `failing` names it; `sent` lists the prompts in the order they were sent.
  function heldProviders(document, ids, failing = []) {
    const sent = []
    const gates = new Map()
    for (const id of ids) {
      document.attachProvider(id, () => ({
        api: {
          generate: async (prompt) => {
            sent.push(id)
            const gate = deferred()
            gates.set(id, gate)
            await gate.promise
            if (failing.includes(id)) throw new Error('model runner crashed')
            return { text: `answer to ${prompt}` }
          },
        },
        choice: 'ollama',
      }))
    }
    const release = async (id) => {
      await vi.waitFor(() => expect(gates.has(id)).toBe(true))
      gates.get(id).resolve()
      await writes.idle()
      await new Promise((resolve) => setTimeout(resolve, 0))
      await writes.idle()
    }
    return { sent, release }
  }

  test('an answer after the editor closed is stored in the flow, nothing is told', async () => {
    const db = storedFlows()
    const elements = [ready('a', { response: 'old answer' })]
    const { document, toasts } = openDocument(elements)
    await writes.save('f', 'Flow', elements)
    const { release } = heldProviders(document, ['a'])
    const run = document.executePrompt('a')
    document.close()
    await release('a')
    await run
    expect(db.answers()).toEqual({ a: 'answer to prompt a' })
    expect(toasts).toEqual([])
  })

  test('the flow opened again meanwhile takes the answer, and its own saves keep it', async () => {
    const db = storedFlows()
    const elements = [ready('a', { response: 'old answer' }), ready('b')]
    const first = openDocument(elements)
    await writes.save('f', 'Flow', elements)
    const { release } = heldProviders(first.document, ['a'])
    const run = first.document.executePrompt('a')
    first.document.close()
    const second = openDocument(elements)
    await release('a')
    await run
    expect(second.document.dataOf('a').response).toBe('answer to prompt a')
    second.document.setPromptText('b', 'typed later')
    second.document.leaveField()
    await writes.idle()
    expect(db.answers()).toEqual({ a: 'answer to prompt a', b: '' })
    expect(db.rows.get('f').data[1].data.promptTemplate).toBe('typed later')
  })

  test('another flow loaded meanwhile: the answer goes to the flow the run began in', async () => {
    const db = storedFlows()
    const elements = [ready('a')]
    const { document } = openDocument(elements)
    await writes.save('f', 'Flow', elements)
    const { release } = heldProviders(document, ['a'])
    const run = document.executePrompt('a')
    const other = { id: 'g', name: 'Other', data: [ready('a', { response: 'g answer' })] }
    document.load(other)
    await release('a')
    await run
    expect(db.answers('f')).toEqual({ a: 'answer to prompt a' })
    expect(document.dataOf('a').response).toBe('g answer')
  })

  test.each([
    { name: 'the node answers', failing: [], stored: 'answer to prompt b', toasts: [] },
    {
      name: 'the node fails',
      failing: ['b'],
      stored: 'Error: model runner crashed',
      toasts: ['Chain finished: 1 node failed'],
    },
  ])(
    'leaving during a chain ends it before its next node; $name',
    async ({ failing, stored, toasts: told }) => {
      const db = storedFlows()
      const elements = [ready('a'), ready('b'), ready('c'), edge('a', 'b'), edge('b', 'c')]
      const { document, toasts } = openDocument(elements)
      const { sent, release } = heldProviders(document, ['a', 'b', 'c'], failing)
      const chain = document.executeChain('a')
      await release('a')
      toasts.length = 0
      document.close()
      expect(document.chainRunning.value).toBe(false)
      await release('b')
      await chain
      await writes.idle()
      expect(sent).toEqual(['a', 'b'])
      expect(db.answers()).toEqual({ a: 'answer to prompt a', b: stored, c: '' })
      // Only what really failed is told; nothing is told complete.
      expect(toasts.filter((text) => text.startsWith('Chain'))).toEqual(told)
    },
  )
})

describe('chains and Stop on one canvas', () => {
  const ready = (id) =>
    promptNode(id, { promptTemplate: `prompt ${id}`, modelProvider: 'ollama', selectedModel: 'm' })

  test('Stop shows while any chain runs that it has not stopped; a second chain from a node does nothing', async () => {
    const { document, toasts } = openDocument([
      ...['a', 'b', 'c', 'x', 'y'].map(ready),
      edge('a', 'b'),
      edge('b', 'c'),
      edge('x', 'y'),
    ])
    const gates = new Map()
    const sent = []
    for (const id of ['a', 'b', 'c', 'x', 'y']) {
      document.attachProvider(id, () => ({
        api: {
          generate: (prompt) => {
            sent.push(id)
            const gate = deferred()
            gates.set(id, gate)
            return gate.promise.then(() => ({ text: `answer to ${prompt}` }))
          },
        },
        choice: 'ollama',
      }))
    }
    const release = async (id) => {
      await vi.waitFor(() => expect(gates.has(id)).toBe(true))
      gates.get(id).resolve()
      gates.delete(id)
      await new Promise((resolve) => setTimeout(resolve, 0))
    }
    const first = document.executeChain('a')
    await release('a')
    await document.executeChain('a')
    expect(sent).toEqual(['a', 'b'])
    const second = document.executeChain('x')
    await release('x')
    // x's chain ends; a's still runs b.
    await release('y')
    await second
    expect(document.chainRunning.value).toBe(true)
    document.stopExecution()
    expect(document.chainRunning.value).toBe(false)
    expect(document.dataOf('a').executionAborted).toBe(true)
    // A chain started after Stop runs whole and does not undo it.
    const third = document.executeChain('x')
    await release('x')
    await release('y')
    await third
    await release('b')
    await first
    expect(sent).toEqual(['a', 'b', 'x', 'y', 'x', 'y'])
    expect(toasts.filter((text) => text.startsWith('Chain'))).toEqual([
      'Chain complete',
      'Chain complete',
      'Chain complete',
    ])
  })
})

describe('the end of a chain', () => {
  const ready = (id) =>
    promptNode(id, { promptTemplate: `prompt ${id}`, modelProvider: 'ollama', selectedModel: 'm' })

  test.each([
    { name: 'everything ran', edges: [['a', 'b']], told: 'Chain complete' },
    {
      name: 'a cycle below the start',
      edges: [
        ['a', 'b'],
        ['b', 'c'],
        ['c', 'b'],
      ],
      told: 'Chain finished: 2 nodes not run',
    },
    {
      name: 'an empty answer',
      edges: [
        ['a', 'b'],
        ['b', 'c'],
      ],
      empty: ['b'],
      told: 'Chain finished: 1 node not run',
    },
    {
      name: 'a failure and what it fed',
      edges: [
        ['a', 'b'],
        ['b', 'c'],
      ],
      fail: ['b'],
      told: 'Chain finished: 1 node failed, 1 node not run',
    },
    {
      name: 'Stop while a node runs',
      edges: [
        ['a', 'b'],
        ['b', 'c'],
      ],
      stopAt: 'b',
      told: 'Chain complete',
    },
    {
      name: 'Stop while a node runs that then fails',
      edges: [
        ['a', 'b'],
        ['b', 'c'],
      ],
      stopAt: 'b',
      fail: ['b'],
      told: 'Chain finished: 1 node failed',
    },
    {
      // The chain's nodes start no pass of their own: b last ran a chain that reached c.
      name: 'a node that ran a chain of its own before',
      edges: [
        ['a', 'b'],
        ['b', 'c'],
      ],
      before: async (document) => document.executeChain('b'),
      told: 'Chain complete',
      sent: ['b', 'c', 'a', 'b', 'c'],
    },
  ])(
    '$name: "$told"',
    async ({ edges: pairs, empty = [], fail = [], stopAt, before, told, sent: want }) => {
      const ids = [...new Set(pairs.flat())]
      const { document, toasts } = openDocument([
        ...ids.map(ready),
        ...pairs.map(([from, to]) => edge(from, to)),
      ])
      const sent = []
      for (const id of ids) {
        document.attachProvider(id, () => ({
          api: {
            generate: async (prompt) => {
              sent.push(id)
              if (id === stopAt) document.stopExecution()
              if (fail.includes(id)) throw new Error('down')
              return { text: empty.includes(id) ? '' : `answer to ${prompt}` }
            },
          },
          choice: 'ollama',
        }))
      }
      await before?.(document)
      toasts.length = 0
      await document.executeChain('a')
      expect(toasts.filter((text) => text.startsWith('Chain'))).toEqual([told])
      if (want) expect(sent).toEqual(want)
      expect(document.chainRunning.value).toBe(false)
    },
  )
})
