// The flow document: how stored elements become the canvas's elements and how they are written
// back. Elements are told apart by shape: source and target make an edge, a position a node.

export const MODEL_CONFIG_DEFAULTS = Object.freeze({
  temperature: 0.7,
  maxTokens: 1000,
  topP: 1,
  frequencyPenalty: 0,
  presencePenalty: 0,
})

export const DEFAULT_PROMPT_LABEL = 'AI Prompt'
export const DEFAULT_NUM_SOURCES = 3

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value)

export const isEdge = (element) => isObject(element) && 'source' in element && 'target' in element
export const isNode = (element) => isObject(element) && !isEdge(element) && 'position' in element
export const isPromptNode = (element) => isNode(element) && element.type === 'prompt'
export const isSourceNode = (element) => isNode(element) && element.type === 'source'

// Stored keys win over the defaults, null values and unknown keys included.
export function mergeModelConfig(stored) {
  return { ...MODEL_CONFIG_DEFAULTS, ...(isObject(stored) ? stored : {}) }
}

function toNumber(value) {
  const number = Number(value)
  return Number.isFinite(number) ? number : 0
}

// Math.round rounds halves towards +Infinity: 2.5 → 3, -2.5 → -2.
const toSavedCoordinate = (value) => Math.round(toNumber(value))

// The ids of the nodes that at least one edge leaves.
export function sourcesWithEdges(elements) {
  const ids = new Set()
  for (const element of elements) if (isEdge(element)) ids.add(element.source)
  return ids
}

// A source node's saved fields, in their saved order; its output is its text only while an edge
// leaves it.
function sourceFields(data, hasEdge, now) {
  return {
    sourceText: data.sourceText || '',
    response: hasEdge ? data.sourceText || '' : '',
    searchQuery: data.searchQuery || '',
    searchResults: data.searchResults || [],
    numSources: data.numSources || DEFAULT_NUM_SOURCES,
    lastUpdated: data.lastUpdated || now,
  }
}

/** The in-memory form of one stored element; `all` is the whole stored list. */
export function normalizeLoadedElement(element, all, now = Date.now(), connected = null) {
  if (isPromptNode(element)) {
    const data = isObject(element.data) ? element.data : {}
    return {
      ...element,
      position: { x: toNumber(element.position?.x), y: toNumber(element.position?.y) },
      data: {
        ...data,
        promptTemplate: data.promptTemplate || '',
        response: data.response || '',
        modelProvider: data.modelProvider || '',
        selectedModel: data.selectedModel || '',
        isImage: data.isImage || false,
        label: data.label || DEFAULT_PROMPT_LABEL,
        modelConfig: mergeModelConfig(data.modelConfig),
      },
    }
  }
  if (isSourceNode(element)) {
    const data = isObject(element.data) ? element.data : {}
    const hasEdge = (connected ?? sourcesWithEdges(all)).has(element.id)
    return {
      ...element,
      position: { x: toNumber(element.position?.x), y: toNumber(element.position?.y) },
      data: { ...data, ...sourceFields(data, hasEdge, now) },
    }
  }
  return element
}

/** "node-" and the time in ms, bumped until no id in `taken` (texts) holds it. */
export function freshNodeId(taken, now = Date.now()) {
  let stamp = now
  while (taken.has(`node-${stamp}`)) stamp += 1
  return `node-${stamp}`
}

const isDrawnNode = (element) => isPromptNode(element) || isSourceNode(element)

// The canvas knows a node by its id as text, so two nodes under one id ("1" and 1 included)
// would be drawn as one and saved as two copies of it. A later twin gets a fresh id; the edges
// that name the id stay with the first.
function withDistinctNodeIds(stored, now) {
  const taken = new Set()
  for (const element of stored) {
    if (isObject(element) && Object.hasOwn(element, 'id')) taken.add(String(element.id))
  }
  const seen = new Set()
  return stored.map((element) => {
    if (!isDrawnNode(element)) return element
    const id = String(element.id)
    if (!seen.has(id)) {
      seen.add(id)
      return element
    }
    const fresh = freshNodeId(taken, now)
    taken.add(fresh)
    seen.add(fresh)
    return { ...element, id: fresh }
  })
}

/** The in-memory list of a stored document; throws when `stored` is not a list. */
export function normalizeDocument(stored, now = Date.now()) {
  if (!Array.isArray(stored)) throw new TypeError('the stored flow is not a list of elements')
  const distinct = withDistinctNodeIds(stored, now)
  const connected = sourcesWithEdges(distinct)
  return distinct.map((element) => normalizeLoadedElement(element, distinct, now, connected))
}

/** The saved form of one element; `elements` is the canvas's whole list. */
export function cleanElementForSave(element, elements, now = Date.now(), connected = null) {
  if (isPromptNode(element)) {
    const data = element.data ?? {}
    return {
      id: element.id,
      type: element.type,
      position: {
        x: toSavedCoordinate(element.position?.x),
        y: toSavedCoordinate(element.position?.y),
      },
      data: {
        promptTemplate: data.promptTemplate || '',
        response: data.response || '',
        responseDetails: data.details || data.responseDetails || {},
        isImage: data.isImage || false,
        label: data.label || DEFAULT_PROMPT_LABEL,
        modelProvider: data.modelProvider,
        selectedModel: data.selectedModel,
        modelConfig: mergeModelConfig(data.modelConfig),
      },
    }
  }
  if (isSourceNode(element)) {
    const data = element.data ?? {}
    const hasEdge = (connected ?? sourcesWithEdges(elements)).has(element.id)
    return {
      id: element.id,
      type: element.type,
      position: {
        x: toSavedCoordinate(element.position?.x),
        y: toSavedCoordinate(element.position?.y),
      },
      data: sourceFields(data, hasEdge, now),
    }
  }
  if (isEdge(element) && ('sourceNode' in element || 'targetNode' in element)) {
    // The canvas's resolved copies of both end nodes hold their whole state, answers included,
    // and are resolved again from source and target on load: saving them would triple the
    // document for nothing.
    const { sourceNode: _source, targetNode: _target, ...edge } = element
    return edge
  }
  return element
}

// What the canvas keeps on an edge while drawing it; the document keeps its own values of
// everything else a stored edge carries.
const DRAWN_EDGE_STATE = new Set([
  'sourceX',
  'sourceY',
  'targetX',
  'targetY',
  'selected',
  'sourceNode',
  'targetNode',
])

/** The saved form of an edge the canvas draws: the drawn edge with its stored values over it. */
export function savedEdge(drawn, stored) {
  const saved = { ...drawn }
  for (const [key, value] of Object.entries(stored)) {
    if (DRAWN_EDGE_STATE.has(key) && Object.hasOwn(saved, key)) continue
    // Defined, not assigned: a stored "__proto__" stays a key of the edge.
    Object.defineProperty(saved, key, {
      value,
      writable: true,
      enumerable: true,
      configurable: true,
    })
  }
  delete saved.sourceNode
  delete saved.targetNode
  return saved
}

/** The saved list of the whole canvas, in element order. */
export function cleanDocument(elements, now = Date.now()) {
  const connected = sourcesWithEdges(elements)
  return elements.map((element) => cleanElementForSave(element, elements, now, connected))
}

/**
 * A stored document with one prompt node's answer put in (`details` becomes its
 * `responseDetails` when given); the first prompt node under the id takes it, as on the
 * canvas. Anything else, and a document without that node, stays as it is.
 */
export function withPromptAnswer(document, id, { response, isImage, details }) {
  if (!Array.isArray(document)) return document
  const at = document.findIndex((element) => isPromptNode(element) && String(element.id) === id)
  if (at === -1) return document
  const node = document[at]
  const data = { ...node.data, response, isImage }
  if (details !== undefined) data.responseDetails = details
  const changed = document.slice()
  changed[at] = { ...node, data }
  return changed
}

/** The canvas point under the centre of a window of the given size. */
export function getViewportCenter({ x, y, zoom }, width, height) {
  return {
    x: -x / zoom + width / zoom / 2,
    y: -y / zoom + height / zoom / 2,
  }
}

export function newPromptNode(id, position, data = {}) {
  return {
    id,
    type: 'prompt',
    position,
    data: {
      promptTemplate: '',
      response: '',
      modelProvider: '',
      selectedModel: '',
      label: DEFAULT_PROMPT_LABEL,
      isImage: false,
      modelConfig: { ...MODEL_CONFIG_DEFAULTS },
      ...data,
    },
  }
}

export function newSourceNode(id, position) {
  return {
    id,
    type: 'source',
    position,
    data: {
      sourceType: 'text',
      sourceText: '',
      searchQuery: '',
      searchResults: [],
      numSources: DEFAULT_NUM_SOURCES,
      response: '',
    },
  }
}

/** A prompt node made from a saved library prompt. */
export function promptNodeFromLibrary(id, position, prompt) {
  return newPromptNode(id, position, {
    promptTemplate: prompt.prompt,
    label: prompt.name,
    modelProvider: prompt.modelProvider,
    selectedModel: prompt.model,
    isImage: prompt.model === 'dall-e-3',
    modelConfig: prompt.modelConfig || { ...MODEL_CONFIG_DEFAULTS },
  })
}

export function newEdge(source, target) {
  return {
    id: `edge-${source}-${target}`,
    source,
    target,
    type: 'default',
    animated: true,
    data: {},
  }
}

// Texts at least this long are escaped into JSON once and kept while the document holds them:
// during a chain every save carries every answer again, and escaping tens of MB of answers
// anew for each held the page for most of a second.
export const KEPT_TEXT_LENGTH = 1 << 16

const PROMPT_NODE_KEYS = ['id', 'type', 'position', 'data']

// A prompt node as `cleanElementForSave` makes it, whose two texts lead its data.
function isSavedPromptNode(element) {
  if (!isObject(element) || element.type !== 'prompt' || typeof element.id !== 'string') {
    return false
  }
  const keys = Object.keys(element)
  if (keys.length !== 4 || keys.some((key, i) => key !== PROMPT_NODE_KEYS[i])) return false
  const data = element.data
  if (!isObject(data) || !isObject(element.position)) return false
  const dataKeys = Object.keys(data)
  return (
    dataKeys[0] === 'promptTemplate' &&
    dataKeys[1] === 'response' &&
    dataKeys[2] === 'responseDetails' &&
    typeof data.promptTemplate === 'string' &&
    typeof data.response === 'string'
  )
}

/**
 * A writer of saved documents as JSON text, the same text as `JSON.stringify` of the list; the
 * long answers of prompt nodes are escaped once while they stay in the documents it writes.
 */
export function createDocumentWriter() {
  let kept = new Map()
  return function documentText(saved) {
    const next = new Map()
    const text = (value) => {
      if (value.length < KEPT_TEXT_LENGTH) return JSON.stringify(value)
      let json = next.get(value) ?? kept.get(value)
      if (json === undefined) json = JSON.stringify(value)
      next.set(value, json)
      return json
    }
    // Joined with +, which the script engine keeps as a list of pieces until the text is sent.
    let out = '['
    for (let i = 0; i < saved.length; i++) {
      const element = saved[i]
      if (i > 0) out += ','
      if (!isSavedPromptNode(element)) {
        out += JSON.stringify(element) ?? 'null'
        continue
      }
      const { promptTemplate, response, ...rest } = element.data
      out +=
        '{"id":' +
        JSON.stringify(element.id) +
        ',"type":"prompt","position":' +
        JSON.stringify(element.position) +
        ',"data":{"promptTemplate":' +
        text(promptTemplate) +
        ',"response":' +
        text(response) +
        ',' +
        JSON.stringify(rest).slice(1) +
        '}'
    }
    kept = next
    return out + ']'
  }
}
