// The flow document open on the canvas, kept in one place: the canvas library's store holds the
// drawn nodes and edges and their data; this module loads and normalises a stored flow into it,
// changes node data through one merge and hands the document to the flow's writes (the store's
// one order of every write to a flow). Its runs and chains are those of canvasRuns.js. The node
// components only draw it and call in here.
import { inject, provide, reactive, toRaw } from 'vue'
import {
  cleanElementForSave,
  freshNodeId,
  isEdge,
  isPromptNode,
  isSourceNode,
  newEdge,
  newPromptNode,
  newSourceNode,
  normalizeDocument,
  savedEdge,
  sourcesWithEdges,
} from '../flow/document.js'
import { createDebouncer } from '../flow/debouncer.js'
import { DROPPED } from '../flow/flowWrites.js'
import { createRunningNodes } from '../flow/runningNodes.js'
import { messageOf } from '../utils/errorText.js'
import { createCanvasRuns } from './canvasRuns.js'

export const KEY_SAVE_DELAY_MS = 300
export const DRAG_SAVE_DELAY_MS = 2000

// The canvas's own edge types. Any other name would be looked up among the page's components.
const EDGE_TYPES = new Set(['default', 'straight', 'step', 'smoothstep', 'simplebezier'])

const DOCUMENT_KEY = Symbol('canvas document')
export const provideCanvasDocument = (document) => provide(DOCUMENT_KEY, document)
export const useCanvasDocument = () => inject(DOCUMENT_KEY)

// The canvas is given only what it needs to draw: an element from a file never brings its own
// render objects, styles or classes into the page.
function drawnNode(element) {
  return {
    id: String(element.id),
    type: element.type,
    position: { ...element.position },
    data: element.data,
  }
}

function drawnEdge(element, animated) {
  return {
    id: String(element.id),
    source: String(element.source),
    target: String(element.target),
    type: EDGE_TYPES.has(element.type) ? element.type : 'default',
    animated,
  }
}

/**
 * `canvas`: the canvas library's store (useVueFlow). `store`: the flow store (currentFlow;
 * writes: the flows' one order of writes; running: the page's record of running nodes).
 * `toast`: the shared toast. `isImageModel`: the provider table's rule. `cheapEdges`: edges
 * animate only while a chain runs along them.
 */
export function createCanvasDocument({
  canvas,
  store,
  toast,
  isImageModel = () => false,
  cheapEdges = false,
  now = () => Date.now(),
}) {
  const writes = store.writes
  // The document's elements in saved order: nodes (the canvas's and those it does not draw),
  // then edges. An entry is { node: id }, { edge: id, stored } or { foreign: element }.
  let entries = []
  // The flow whose document the canvas holds: its saves go to it even once another flow has
  // become the current one and is about to be loaded.
  let loadedFlow = null
  let closed = false
  let unregister = []

  // A node and an edge may carry one id: each is looked up among its own kind.
  const findEdgeEntry = (id) => entries.find((entry) => entry.edge === id)
  const canvasEdges = () => canvas.edges.value
  const dataOf = (id) => canvas.findNode(id)?.data
  const documentEdges = () =>
    entries
      .filter((entry) => entry.edge !== undefined)
      .map((entry) => canvas.findEdge(entry.edge) ?? entry.stored)

  // The runs and chains on this canvas.
  const runs = createCanvasRuns(
    {
      canvas,
      writes,
      running: store.running ?? createRunningNodes({ entries: reactive(new Map()) }),
      toast,
      dataOf,
      updateNode,
      save,
      edgeEntry: findEdgeEntry,
      loadedFlow: () => loadedFlow,
      closed: () => closed,
    },
    { cheapEdges },
  )
  const edgeAnimated = (edge) => runs.edgeAnimated(edge)

  // ---- the saved form ---------------------------------------------------------------------

  function cleanDocument(at = now()) {
    const edges = documentEdges()
    const connected = sourcesWithEdges(edges)
    const saved = []
    for (const entry of entries) {
      if (entry.foreign !== undefined) saved.push(entry.foreign)
      else if (entry.edge !== undefined) {
        const drawn = canvas.findEdge(entry.edge)
        saved.push(drawn ? savedEdge(toRaw(drawn), entry.stored) : entry.stored)
      } else {
        const node = canvas.findNode(entry.node)
        if (node) saved.push(cleanElementForSave(node, edges, at, connected))
      }
    }
    return saved
  }

  // ---- saving -----------------------------------------------------------------------------

  function save(withToast = false) {
    // A page that has closed has handed its last document over already; its canvas may be gone.
    if (closed) return Promise.resolve(false)
    const flow = store.currentFlow.value ? loadedFlow : null
    if (!flow) {
      console.error('No current flow set. Unable to save.')
      if (withToast) toast.showError('No current flow set. Unable to save.')
      return Promise.resolve(false)
    }
    // Built when it is sent: changes made while an earlier save is in flight go as one.
    return report(
      writes.save(flow.id, flow.name, () => cleanDocument()),
      withToast,
    )
  }

  // A refused document stays owed with the flow's writes, which send it again. A flow deleted
  // meanwhile is not saved. `withToast` may be asked only once the save has landed.
  function report(attempt, withToast) {
    return attempt.then(
      (outcome) => {
        if (outcome === DROPPED) return false
        if (typeof withToast === 'function' ? withToast() : withToast) {
          toast.showSuccess('Saved', 1000)
        }
        return true
      },
      (failure) => {
        toast.showError('Save failed: ' + messageOf(failure))
        return false
      },
    )
  }

  // Keys in a field save once after the run; the toast goes with it when any key asked for one.
  let keysWantToast = false
  const keySave = createDebouncer(() => {
    const withToast = keysWantToast
    keysWantToast = false
    save(withToast)
  }, KEY_SAVE_DELAY_MS)
  const dragSave = createDebouncer(() => save(false), DRAG_SAVE_DELAY_MS)

  function saveSoon(withToast = false) {
    keysWantToast = keysWantToast || withToast
    keySave.schedule()
  }

  const saveAfterDrag = () => dragSave.schedule()

  // Pending keys and drags go now; the flow's writes then hold every change made so far.
  function flushPending() {
    keySave.flush()
    dragSave.flush()
    runs.flushChainSave()
    if (loadedFlow) writes.seal(loadedFlow.id)
  }

  async function flush() {
    flushPending()
    await writes.idle()
  }

  // ---- loading ----------------------------------------------------------------------------

  function load(flow) {
    flushPending()
    // The chains of a flow no longer shown end as on leaving.
    runs.loaded(flow?.id !== loadedFlow?.id)
    loadedFlow = flow ?? null
    // A document of this flow still waiting or refused is newer than the stored one: it is what
    // was on screen last, so it is shown; a refused one is saved again under the name the flow
    // is opened with.
    const newest = flow ? writes.newest(flow.id) : undefined
    const stored = newest?.document !== undefined ? newest.document : flow?.data
    let loaded = []
    if (stored != null) {
      if (!Array.isArray(stored)) {
        console.warn('Flow data is not a list of elements; starting with an empty canvas')
      } else {
        try {
          loaded = normalizeDocument(stored, now())
        } catch (error) {
          console.error('Failed to build the flow; starting with an empty canvas:', error)
          loaded = []
        }
      }
    }
    const nodeEntries = []
    const edgeEntries = []
    const nodes = []
    for (const element of loaded) {
      if (isPromptNode(element) || isSourceNode(element)) {
        nodeEntries.push({ node: String(element.id) })
        nodes.push(drawnNode(element))
      } else if (isEdge(element)) {
        edgeEntries.push({ edge: String(element.id), stored: element })
      } else {
        nodeEntries.push({ foreign: element })
      }
    }
    entries = [...nodeEntries, ...edgeEntries]
    const drawnIds = new Set(nodes.map((node) => node.id))
    const edges = edgeEntries
      .map((entry) => entry.stored)
      .filter((edge) => drawnIds.has(String(edge.source)) && drawnIds.has(String(edge.target)))
      .map((edge) => drawnEdge(edge, edgeAnimated(edge)))
    canvas.setNodes(nodes)
    canvas.setEdges(edges)
    if (newest?.owed) save()
    return {
      usesOllama: loaded.some(
        (element) => isPromptNode(element) && element.data.modelProvider === 'ollama',
      ),
      hasNodes: nodes.length > 0,
    }
  }

  // ---- node data --------------------------------------------------------------------------

  /** Merges `patch` into the node's data (old fields, then the new ones). */
  function updateNode(id, patch) {
    const node = canvas.findNode(id)
    if (!node) return false
    node.data = { ...node.data, ...patch }
    return true
  }

  function hasOutgoingEdge(id) {
    return documentEdges().some((edge) => edge.source === id)
  }

  // A source node's output follows its text while an edge leaves it.
  function sourceOutputs(ids) {
    let changed = false
    for (const id of ids) {
      const data = dataOf(id)
      if (!data || canvas.findNode(id)?.type !== 'source') continue
      const response = hasOutgoingEdge(id) ? data.sourceText || '' : ''
      if (data.response !== response) {
        updateNode(id, { response })
        changed = true
      }
    }
    return changed
  }

  function setSourceText(id, text) {
    const data = typeof id === 'string' && id !== '' ? dataOf(id) : undefined
    if (!data) {
      console.warn('update:data for an unknown node:', id)
      return
    }
    const response = hasOutgoingEdge(id) ? text : ''
    if (data.sourceText === text && data.response === response) return
    updateNode(id, { sourceText: text, response, lastUpdated: now() })
    saveSoon(true)
  }

  function setPromptText(id, text) {
    if (!updateNode(id, { promptTemplate: text })) {
      console.warn('promptBlur for an unknown node:', id)
      return
    }
    saveSoon(false)
  }

  // Leaving a field writes its keys at once.
  function leaveField() {
    keySave.flush()
  }

  function promptBlur(id, text) {
    if (!updateNode(id, { promptTemplate: text })) {
      console.warn('promptBlur for an unknown node:', id)
      return
    }
    if (keySave.pending()) keySave.flush()
    else save(false)
  }

  function setModel(id, { provider, model, config }) {
    const old = dataOf(id)
    if (!old) {
      console.warn('update:model for an unknown node:', id)
      return
    }
    updateNode(id, {
      modelProvider: provider,
      selectedModel: model,
      isImage: isImageModel(model) ? true : (old.isImage ?? false),
      modelConfig: { ...old.modelConfig, ...config },
    })
    save(true)
  }

  // A temperature change reports the whole data, so it is saved as an answer would be.
  function setTemperature(id, temperature) {
    const data = dataOf(id)
    if (!data) return
    updateNode(id, { modelConfig: { ...data.modelConfig, temperature } })
    runs.afterReport(id)
  }

  // ---- graph changes ----------------------------------------------------------------------

  // Fresh among every id of the document, those of the elements the canvas does not draw too.
  function newNodeId() {
    const taken = new Set()
    for (const entry of entries) {
      const { foreign } = entry
      if (foreign === undefined) taken.add(entry.node ?? entry.edge)
      else if (foreign !== null && typeof foreign === 'object' && Object.hasOwn(foreign, 'id')) {
        taken.add(String(foreign.id))
      }
    }
    return freshNodeId(taken, now())
  }

  function addNode(element, withToast) {
    // New nodes follow the other nodes, before the edges.
    const firstEdge = entries.findIndex((entry) => entry.edge !== undefined)
    const at = firstEdge === -1 ? entries.length : firstEdge
    entries.splice(at, 0, { node: element.id })
    canvas.addNodes([drawnNode(element)])
    save(withToast)
    return element.id
  }

  const addPromptNode = (position) => addNode(newPromptNode(newNodeId(), position), false)
  const addSourceNode = (position) => addNode(newSourceNode(newNodeId(), position), false)
  const addPromptNodeFrom = (element) => addNode(element, true)

  function connect(source, target) {
    const edge = newEdge(source, target)
    entries.push({ edge: edge.id, stored: edge })
    canvas.addEdges([drawnEdge(edge, edgeAnimated(edge))])
    save(false)
    if (sourceOutputs([source])) save(true)
  }

  // Removes the document's nodes or edges (`kind`) with these ids (two edges may share one).
  function forget(kind, ids) {
    const before = entries.length
    entries = entries.filter((entry) => entry[kind] === undefined || !ids.has(entry[kind]))
    return entries.length !== before
  }

  function removeEdgeById(id) {
    const sources = documentEdges()
      .filter((edge) => edge.id === id)
      .map((edge) => edge.source)
    forget('edge', new Set([id]))
    canvas.setEdges(canvasEdges().filter((edge) => edge.id !== id))
    sourceOutputs(sources)
    save(true)
  }

  function onNodesChange(changes) {
    for (const change of changes) {
      if (change.type === 'remove') {
        if (forget('node', new Set([change.id]))) save(true)
      } else if (change.type === 'position' && change.dragging === false) {
        saveAfterDrag()
      }
    }
  }

  function onEdgesChange(changes) {
    const removed = changes.filter((change) => change.type === 'remove')
    if (!removed.length) return
    const sources = removed.map(
      (change) => change.source ?? findEdgeEntry(change.id)?.stored?.source,
    )
    if (!forget('edge', new Set(removed.map((change) => change.id)))) return
    sourceOutputs(sources.filter(Boolean))
    save(true)
  }

  // The document as the page holds it, data in memory included: what the export reads.
  const elements = () =>
    entries
      .map((entry) => {
        if (entry.foreign !== undefined) return entry.foreign
        if (entry.edge !== undefined) return canvas.findEdge(entry.edge) ?? entry.stored
        return canvas.findNode(entry.node)
      })
      .filter(Boolean)

  const document = {
    chainRunning: runs.chainRunning,
    elements,
    load,
    dataOf,
    updateNode,
    cleanDocument,
    save,
    saveSoon,
    saveAfterDrag,
    flush,
    flushPending,
    setSourceText,
    setPromptText,
    promptBlur,
    leaveField,
    setModel,
    setTemperature,
    addPromptNode,
    addSourceNode,
    addPromptNodeFrom,
    newNodeId,
    connect,
    removeEdgeById,
    onNodesChange,
    onEdgesChange,
    attachProvider: runs.attachProvider,
    executePrompt: runs.executePrompt,
    executeChain: runs.executeChain,
    stopExecution: runs.stopExecution,
    canRun: runs.canRun,
    isExecuting: runs.isExecuting,
    isAwaitingAnswer: runs.isAwaitingAnswer,
    // While shown, the canvas hands over its pending changes when every write is asked for,
    // and tells how each retry of a refused document went.
    open() {
      unregister = [
        writes.addWriter(flushPending),
        writes.reportTo((attempt) => report(attempt, true)),
        runs.show(),
      ]
    },
    close() {
      flushPending()
      closed = true
      runs.leave()
      for (const undo of unregister.splice(0)) undo()
    },
  }
  return document
}
