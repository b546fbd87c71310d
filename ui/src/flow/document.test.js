import { describe, expect, test } from 'vitest'
import {
  KEPT_TEXT_LENGTH,
  MODEL_CONFIG_DEFAULTS,
  cleanDocument,
  createDocumentWriter,
  cleanElementForSave,
  getViewportCenter,
  normalizeDocument,
  normalizeLoadedElement,
  promptNodeFromLibrary,
  withPromptAnswer,
} from './document.js'

const NOW = 1700000000000
const prompt = (fields = {}, data = {}) => ({
  id: 'node-1',
  type: 'prompt',
  position: { x: 0, y: 0 },
  ...fields,
  data,
})
const source = (fields = {}, data = {}) => ({
  id: 'node-2',
  type: 'source',
  position: { x: 0, y: 0 },
  ...fields,
  data,
})
const edge = (sourceId, target) => ({ id: `edge-${sourceId}-${target}`, source: sourceId, target })

describe('positions', () => {
  test.each([
    // stored x, stored y, loaded, saved
    ['12.6', null, { x: 12.6, y: 0 }, { x: 13, y: 0 }],
    [2.5, -2.5, { x: 2.5, y: -2.5 }, { x: 3, y: -2 }],
    [undefined, 'abc', { x: 0, y: 0 }, { x: 0, y: 0 }],
    [-0.4, 7, { x: -0.4, y: 7 }, { x: -0, y: 7 }],
  ])('x %j, y %j loads as %j and saves as %j', (x, y, loaded, saved) => {
    for (const make of [prompt, source]) {
      const element = make({ position: { x, y } })
      const inMemory = normalizeLoadedElement(element, [element], NOW)
      expect(inMemory.position).toEqual(loaded)
      expect(cleanElementForSave(inMemory, [inMemory], NOW).position).toEqual(saved)
    }
  })

  test('a node without a position object is no node and passes untouched', () => {
    const element = { id: 'x', type: 'prompt', data: {} }
    expect(normalizeLoadedElement(element, [element])).toBe(element)
    expect(cleanElementForSave(element, [element])).toBe(element)
  })
})

describe('modelConfig', () => {
  test.each([
    ['absent', undefined, MODEL_CONFIG_DEFAULTS],
    [
      'temperature and an extra key',
      { temperature: 1.2, seed: 7 },
      { ...MODEL_CONFIG_DEFAULTS, temperature: 1.2, seed: 7 },
    ],
    ['a null value replaces the default', { topP: null }, { ...MODEL_CONFIG_DEFAULTS, topP: null }],
    ['not an object', 'hot', MODEL_CONFIG_DEFAULTS],
  ])('%s', (_, modelConfig, want) => {
    const loaded = normalizeLoadedElement(prompt({}, { modelConfig }), [], NOW)
    expect(loaded.data.modelConfig).toEqual(want)
    expect(cleanElementForSave(prompt({}, { modelConfig }), []).data.modelConfig).toEqual(want)
  })
})

describe('loading', () => {
  test('a bare prompt node gains every default and keeps its own fields', () => {
    const loaded = normalizeLoadedElement(
      prompt({ extra: 1 }, { note: 'kept', label: '' }),
      [],
      NOW,
    )
    expect(loaded.extra).toBe(1)
    expect(loaded.data).toEqual({
      note: 'kept',
      promptTemplate: '',
      response: '',
      modelProvider: '',
      selectedModel: '',
      isImage: false,
      label: 'AI Prompt',
      modelConfig: MODEL_CONFIG_DEFAULTS,
    })
  })

  test.each([
    ['with an outgoing edge', [edge('node-2', 'node-1')], 'text'],
    ['with only an incoming edge', [edge('node-1', 'node-2')], ''],
    ['without edges', [], ''],
  ])('a source node %s loads with response %j', (_, edges, response) => {
    const node = source({}, { sourceText: 'text', response: 'stale', numSources: 0 })
    const [loaded] = normalizeDocument([node, ...edges], NOW)
    expect(loaded.data).toEqual({
      sourceText: 'text',
      response,
      searchQuery: '',
      searchResults: [],
      numSources: 3,
      lastUpdated: NOW,
    })
  })

  test('foreign elements and edges pass untouched', () => {
    const foreign = { id: 'note', kind: 'sticky', position: { x: '1' } }
    const link = { id: 'e', source: 'a', target: 'b', sourceNode: { data: {} } }
    const plain = { id: 'f', source: 'a', target: 'b', type: 'default' }
    const list = [foreign, link, plain]
    expect(normalizeDocument(list, NOW)).toEqual(list)
    expect(normalizeDocument(list, NOW)[0]).toBe(foreign)
    expect(cleanDocument(list, NOW)[0]).toBe(foreign)
    expect(cleanDocument(list, NOW)[2]).toBe(plain)
  })

  test('a saved edge keeps its fields in order but not the copies of its end nodes', () => {
    const answer = 'x'.repeat(1000)
    const edge = {
      id: 'edge-a-b',
      type: 'default',
      source: 'a',
      target: 'b',
      sourceNode: { id: 'a', data: { response: answer } },
      animated: true,
      targetNode: { id: 'b', data: { response: answer } },
      data: {},
      label: '',
    }
    const saved = cleanDocument([edge], NOW)[0]
    expect(Object.keys(saved)).toEqual([
      'id',
      'type',
      'source',
      'target',
      'animated',
      'data',
      'label',
    ])
    expect(JSON.stringify(saved)).not.toContain(answer)
    expect('sourceNode' in edge && 'targetNode' in edge).toBe(true)
  })

  test.each([
    {
      name: 'two prompt nodes under one id',
      stored: [
        prompt({ id: 'a' }, { promptTemplate: 'one' }),
        prompt({ id: 'a' }, { promptTemplate: 'two' }),
      ],
      ids: ['a', `node-${NOW}`],
    },
    {
      name: 'the id 1 as a number and as text',
      stored: [
        prompt({ id: 1 }, { promptTemplate: 'one' }),
        source({ id: '1' }, { sourceText: 'two' }),
      ],
      ids: [1, `node-${NOW}`],
    },
    {
      name: 'twins whose fresh ids an edge and a foreign element hold',
      stored: [
        prompt({ id: 'a' }, { promptTemplate: 'one' }),
        { id: `node-${NOW + 1}`, kind: 'sticky' },
        prompt({ id: 'a' }, { promptTemplate: 'two' }),
        prompt({ id: 'a' }, { promptTemplate: 'three' }),
        { id: `node-${NOW}`, source: 'a', target: 'a' },
      ],
      ids: ['a', `node-${NOW + 1}`, `node-${NOW + 2}`, `node-${NOW + 3}`, `node-${NOW}`],
    },
    {
      name: 'a prompt node under the id of an element the canvas does not draw',
      stored: [{ id: 'a', kind: 'sticky' }, prompt({ id: 'a' }, { promptTemplate: 'one' })],
      ids: ['a', 'a'],
    },
  ])('$name: every node keeps its data, a later twin under a fresh id', ({ stored, ids }) => {
    const before = structuredClone(stored)
    const loaded = normalizeDocument(stored, NOW)
    expect(loaded.map((element) => element.id)).toEqual(ids)
    expect(
      loaded.map((element) => element.data?.promptTemplate ?? element.data?.sourceText),
    ).toEqual(stored.map((element) => element.data?.promptTemplate ?? element.data?.sourceText))
    expect(stored).toEqual(before)
  })

  test('edges that name a twin id stay with the first node', () => {
    const loaded = normalizeDocument(
      [
        source({ id: 's' }, { sourceText: 'first' }),
        source({ id: 's' }, { sourceText: 'second' }),
        prompt({ id: 'p' }),
        edge('s', 'p'),
      ],
      NOW,
    )
    expect(loaded.map((element) => element.id)).toEqual(['s', `node-${NOW}`, 'p', 'edge-s-p'])
    expect(loaded[3]).toEqual(edge('s', 'p'))
    // Only the first has an edge leaving it, so only its text is its output.
    expect(loaded.slice(0, 2).map((node) => node.data.response)).toEqual(['first', ''])
  })

  test.each([[null], [{}], ['[]'], [7]])('stored data %j is refused', (data) => {
    expect(() => normalizeDocument(data)).toThrow(TypeError)
  })
})

describe('saving', () => {
  test('a prompt node keeps exactly its eight fields, in order', () => {
    const node = prompt(
      { selected: true, dragging: false },
      {
        details: { model: 'm' },
        responseDetails: { model: 'old' },
        executionAborted: true,
        chainTriggered: false,
        modelProvider: 'ollama',
        selectedModel: 'llama2',
        response: 'answer',
        promptTemplate: 'hi',
        isImage: true,
        label: 'Plan',
      },
    )
    const saved = cleanElementForSave(node, [node])
    expect(Object.keys(saved)).toEqual(['id', 'type', 'position', 'data'])
    expect(JSON.stringify(saved.data)).toBe(
      JSON.stringify({
        promptTemplate: 'hi',
        response: 'answer',
        responseDetails: { model: 'm' },
        isImage: true,
        label: 'Plan',
        modelProvider: 'ollama',
        selectedModel: 'llama2',
        modelConfig: MODEL_CONFIG_DEFAULTS,
      }),
    )
  })

  test.each([
    ['details win', { details: { a: 1 }, responseDetails: { b: 2 } }, { a: 1 }],
    ['else the loaded details', { responseDetails: { b: 2 } }, { b: 2 }],
    ['else empty', {}, {}],
  ])('responseDetails: %s', (_, data, want) => {
    expect(cleanElementForSave(prompt({}, data), []).data.responseDetails).toEqual(want)
  })

  test('absent provider and model are left out of the JSON', () => {
    const saved = JSON.parse(JSON.stringify(cleanElementForSave(prompt(), [])))
    expect('modelProvider' in saved.data).toBe(false)
    expect('selectedModel' in saved.data).toBe(false)
  })

  test.each([
    ['with an outgoing edge', true, 'text'],
    ['without one', false, ''],
  ])('a source node %s saves response %j and drops sourceType', (_, connected, response) => {
    const node = source(
      {},
      { sourceType: 'text', sourceText: 'text', response: 'x', lastUpdated: 5, more: 1 },
    )
    const elements = connected ? [node, edge('node-2', 'node-1')] : [node]
    const saved = cleanDocument(elements, NOW)[0]
    expect(JSON.stringify(saved)).toBe(
      JSON.stringify({
        id: 'node-2',
        type: 'source',
        position: { x: 0, y: 0 },
        data: {
          sourceText: 'text',
          response,
          searchQuery: '',
          searchResults: [],
          numSources: 3,
          lastUpdated: 5,
        },
      }),
    )
  })

  test('a source node without lastUpdated is stamped with the time of the save', () => {
    expect(cleanElementForSave(source(), [], NOW).data.lastUpdated).toBe(NOW)
  })
})

describe('the document as JSON text', () => {
  const long = (fill) => fill.repeat(Math.ceil(KEPT_TEXT_LENGTH / fill.length) + 1)
  const saved = (elements) => cleanDocument(elements, NOW)
  const answered = (id, response, fields = {}) =>
    prompt({ id }, { promptTemplate: `Prompt ${id}`, response, ...fields })

  // What JSON.stringify writes, whatever the writer keeps from one document to the next.
  test.each([
    ['short answers', [answered('a', 'hi'), answered('b', '')]],
    ['a long answer with every kind of escape', [answered('a', long('q"\\\t\n\u0001é\u{1F600}'))]],
    ['a lone surrogate in a long answer', [answered('a', long('x') + '\ud800' + 'y')]],
    ['a long prompt text', [prompt({ id: 'a' }, { promptTemplate: long('p '), response: 'r' })]],
    [
      'provider and model left out, details kept',
      [answered('a', long('z'), { details: { total: 3 }, modelProvider: undefined })],
    ],
    [
      'source nodes, edges and foreign elements',
      [
        answered('a', long('a')),
        source({ id: 's' }, { sourceText: long('s'), lastUpdated: 5 }),
        edge('s', 'a'),
        { id: 'x', type: 'prompt', note: 'no position: foreign' },
        null,
        7,
        'text',
        [1, { response: long('f') }],
      ],
    ],
  ])('%s', (_name, elements) => {
    const write = createDocumentWriter()
    const document = saved(elements)
    expect(write(document)).toBe(JSON.stringify(document))
    // Again, from what it kept.
    expect(write(document)).toBe(JSON.stringify(document))
  })

  test('a list with holes and values JSON writes as null', () => {
    const document = [undefined, () => 1, , Symbol('s')] // eslint-disable-line no-sparse-arrays
    expect(createDocumentWriter()(document)).toBe('[null,null,null,null]')
  })

  test('an answer changed between two documents is written as it is now', () => {
    const write = createDocumentWriter()
    const first = long('one ')
    const elements = [answered('a', first), answered('b', first)]
    expect(write(saved(elements))).toBe(JSON.stringify(saved(elements)))
    elements[0].data.response = long('two ')
    elements[1].data.response = ''
    expect(write(saved(elements))).toBe(JSON.stringify(saved(elements)))
    elements[1].data.response = first
    expect(write(saved(elements))).toBe(JSON.stringify(saved(elements)))
  })

  test('a prompt node of another shape is written as JSON writes it', () => {
    const write = createDocumentWriter()
    const odd = [
      {
        id: 'a',
        type: 'prompt',
        position: { x: 0, y: 0 },
        data: { response: long('r'), promptTemplate: 'p' },
      },
      {
        id: 1,
        type: 'prompt',
        position: { x: 0, y: 0 },
        data: { promptTemplate: 'p', response: long('r') },
      },
      {
        type: 'prompt',
        id: 'b',
        position: { x: 0, y: 0 },
        data: { promptTemplate: 'p', response: 'r', responseDetails: {} },
      },
    ]
    expect(write(odd)).toBe(JSON.stringify(odd))
  })
})

describe('getViewportCenter', () => {
  test.each([
    [{ x: 0, y: 0, zoom: 1 }, 1600, 1000, { x: 800, y: 500 }],
    [{ x: 100, y: -50, zoom: 2 }, 1600, 1000, { x: 350, y: 275 }],
    [{ x: -200, y: 0, zoom: 0.5 }, 800, 600, { x: 1200, y: 600 }],
  ])('viewport %j in %ix%i → %j', (viewport, width, height, want) => {
    expect(getViewportCenter(viewport, width, height)).toEqual(want)
  })
})

describe('library prompts', () => {
  test.each([
    ['dall-e-3', undefined, true, MODEL_CONFIG_DEFAULTS],
    ['gpt-4o', { temperature: 1.5 }, false, { temperature: 1.5 }],
  ])('model %s', (model, modelConfig, isImage, wantConfig) => {
    const node = promptNodeFromLibrary(
      'node-9',
      { x: 1, y: 2 },
      {
        id: 4,
        name: 'Plan',
        prompt: 'Do it',
        modelProvider: 'openai',
        model,
        modelConfig,
      },
    )
    expect(node).toEqual({
      id: 'node-9',
      type: 'prompt',
      position: { x: 1, y: 2 },
      data: {
        promptTemplate: 'Do it',
        response: '',
        modelProvider: 'openai',
        selectedModel: model,
        label: 'Plan',
        isImage,
        modelConfig: wantConfig,
      },
    })
  })
})

describe('an answer put into a stored document', () => {
  const answer = { response: 'new', isImage: false, details: { model: 'm' } }
  const stored = (response = 'old') =>
    prompt({}, { promptTemplate: 'p', response, responseDetails: {}, isImage: true, label: 'L' })
  const answered = prompt(
    {},
    {
      promptTemplate: 'p',
      response: 'new',
      responseDetails: { model: 'm' },
      isImage: false,
      label: 'L',
    },
  )
  test.each([
    {
      name: 'the node takes the answer; its other fields and their order stay',
      document: [stored(), edge('node-1', 'node-2')],
      want: [answered, edge('node-1', 'node-2')],
    },
    {
      name: 'a document without the node stays as it is',
      document: [source({ id: 'node-1' }, { sourceText: 's' })],
      want: [source({ id: 'node-1' }, { sourceText: 's' })],
    },
    {
      name: 'of two nodes under one id the first takes it, as on the canvas',
      document: [stored('first'), stored('second')],
      want: [answered, stored('second')],
    },
    { name: 'a document that is not a list stays as it is', document: { x: 1 }, want: { x: 1 } },
  ])('$name', ({ document, want }) => {
    const before = JSON.stringify(document)
    const changed = withPromptAnswer(document, 'node-1', answer)
    expect(changed).toEqual(want)
    expect(Object.keys(Array.isArray(changed) ? (changed[0].data ?? {}) : {})).toEqual(
      Object.keys(Array.isArray(want) ? (want[0].data ?? {}) : {}),
    )
    expect(JSON.stringify(document)).toBe(before)
  })

  test('a failure keeps the details of the answer before it', () => {
    const [node] = withPromptAnswer(
      [prompt({}, { response: 'old', responseDetails: { model: 'm' } })],
      'node-1',
      { response: 'Error: down', isImage: false },
    )
    expect(node.data).toEqual({
      response: 'Error: down',
      responseDetails: { model: 'm' },
      isImage: false,
    })
  })
})
