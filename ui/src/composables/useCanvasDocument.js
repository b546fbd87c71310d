// The flow document open on the canvas, kept in one place: the canvas library's store holds the
// drawn nodes and edges and their data; this module loads and normalises a stored flow into it,
// changes node data through one merge, hands the document to the flow's writes (the store's one
// order of every write to a flow) and runs prompts and chains by node id. The node components
// only draw it and call in here.
import { inject, provide, reactive, ref, toRaw } from 'vue'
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
  withPromptAnswer,
} from '../flow/document.js'
import {
  buildContext,
  createChainRuns,
  executeChain as runChain,
  runDownstreamPass,
} from '../flow/chain.js'
import { createDebouncer } from '../flow/debouncer.js'
import { DROPPED } from '../flow/flowWrites.js'
import { messageOf } from '../utils/errorText.js'

export const KEY_SAVE_DELAY_MS = 300
export const DRAG_SAVE_DELAY_MS = 2000
// While a chain runs its answers are stored at most this often, off the way to the next request;
// its end stores the last of them.
export const CHAIN_SAVE_INTERVAL_MS = 300
const ERROR_MARK_MS = 2000

// The canvas's own edge types. Any other name would be looked up among the page's components.
const EDGE_TYPES = new Set(['default', 'straight', 'step', 'smoothstep', 'simplebezier'])

// The documents on screen, each holding its flow: an answer for a flow that a closed canvas
// was running goes to the one that shows that flow now.
const shownDocuments = new Set()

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
 * `canvas`: the canvas library's store (useVueFlow). `store`: the flow store (currentFlow, and
 * writes: the flows' one order of writes). `toast`: the shared toast. `isImageModel`: the
 * provider table's rule. `cheapEdges`: edges animate only while a chain runs along them.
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

  const chains = createChainRuns()
  // "Stop Execution" shows while a chain runs that nothing has stopped.
  const chainRunning = ref(false)
  const countChains = () => (chainRunning.value = chains.live() > 0)
  const executing = reactive(new Set())
  const awaiting = reactive(new Set())
  const processedBy = new Map()
  const providers = new Map()

  // A node and an edge may carry one id: each is looked up among its own kind.
  const findEdgeEntry = (id) => entries.find((entry) => entry.edge === id)
  const canvasNodes = () => canvas.nodes.value
  const canvasEdges = () => canvas.edges.value
  const dataOf = (id) => canvas.findNode(id)?.data
  const documentEdges = () =>
    entries
      .filter((entry) => entry.edge !== undefined)
      .map((entry) => canvas.findEdge(entry.edge) ?? entry.stored)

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
  // meanwhile is not saved.
  function report(attempt, withToast) {
    return attempt.then(
      (outcome) => {
        if (outcome === DROPPED) return false
        if (withToast) toast.showSuccess('Saved', 1000)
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

  let chainSaveTimer = null
  let chainWantsToast = false
  function saveDuringChain(withToast) {
    chainWantsToast = chainWantsToast || withToast
    if (chainSaveTimer !== null) return
    chainSaveTimer = setTimeout(flushChainSave, CHAIN_SAVE_INTERVAL_MS)
  }

  function flushChainSave() {
    if (chainSaveTimer === null) return
    clearTimeout(chainSaveTimer)
    chainSaveTimer = null
    const withToast = chainWantsToast
    chainWantsToast = false
    save(withToast)
  }

  // Pending keys and drags go now; the flow's writes then hold every change made so far.
  function flushPending() {
    keySave.flush()
    dragSave.flush()
    flushChainSave()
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
    if (flow?.id !== loadedFlow?.id) leaveChains()
    loadedFlow = flow ?? null
    processedBy.clear()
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

  // Flags of a run that nothing draws or saves: written in place, so that no node redraws.
  function setFlag(id, key, value) {
    const data = dataOf(id)
    if (data) data[key] = value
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
    afterReport(id)
  }

  // A failed run's answer is its error text: it is stored, but no run is reported complete.
  function afterReport(id, failed = false) {
    const data = dataOf(id)
    if (!data) return
    const withToast = !data.chainTriggered
    if (withToast && data.response && !failed) toast.showSuccess('Execution complete', 1500)
    if (chainRunning.value) saveDuringChain(withToast)
    else save(withToast)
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

  // ---- runs and chains --------------------------------------------------------------------

  // Which edges show their dash animation: all of them in the full look; in the cheap look only
  // those into a node that is running.
  function edgeAnimated(edge) {
    const stored = edge.animated !== false && edge.animated !== undefined
    return cheapEdges ? stored && executing.has(String(edge.target)) : stored
  }

  function refreshEdgeAnimation(target) {
    if (!cheapEdges || closed) return
    for (const edge of canvasEdges()) {
      if (edge.target !== target) continue
      const entry = findEdgeEntry(edge.id)
      const animated = edgeAnimated(entry?.stored ?? edge)
      if (edge.animated !== animated) edge.animated = animated
    }
  }

  function setExecuting(id, running) {
    if (running) executing.add(id)
    else executing.delete(id)
    refreshEdgeAnimation(id)
  }

  /** The node's provider interface, found through the node that shows it. */
  function attachProvider(id, read) {
    providers.set(id, read)
    return () => {
      if (providers.get(id) === read) providers.delete(id)
    }
  }

  const processedOf = (id) => {
    if (!processedBy.has(id)) processedBy.set(id, new Set())
    return processedBy.get(id)
  }

  function canRun(id) {
    if (closed) return false
    const data = dataOf(id)
    return Boolean(data && !executing.has(id) && data.promptTemplate && data.selectedModel)
  }

  // Whether the canvas still shows the flow a run began in; once it does not, the run's answer
  // goes to the flow itself.
  const shows = (flow) => !closed && loadedFlow !== null && loadedFlow.id === flow?.id

  function markError(id) {
    const node = canvas.findNode(id)
    if (!node) return
    const before = node.class
    node.class = 'error'
    setTimeout(() => {
      const current = canvas.findNode(id)
      if (current && current.class === 'error') current.class = before
    }, ERROR_MARK_MS)
  }

  // The error text of each node's last failed run. While that is still the node's answer, the
  // answer is a failure (a model's answer that merely begins with "Error: " is not); a newer
  // answer or a chain's clearing ends it.
  const failedRuns = new Map()
  const failedRun = (id) =>
    failedRuns.has(id) && (closed || failedRuns.get(id) === dataOf(id)?.response)

  const graph = {
    nodes: canvasNodes,
    edges: canvasEdges,
    dataOf,
    failed: failedRun,
    entry: (id) =>
      canvas.findNode(id)?.type === 'prompt'
        ? { executePrompt: (options) => executePrompt(id, options) }
        : null,
  }

  // An answer for a node of a flow this canvas no longer shows: into the canvas that shows
  // that flow now, else into the flow's newest document through its writes.
  function storeElsewhere(flow, id, answer) {
    if (!flow) return
    const holderOf = () =>
      [...shownDocuments].find((shown) => shown.writes === writes && shown.holds(flow.id))
    const holder = holderOf()
    if (holder) {
      holder.takeAnswer(id, answer)
      return
    }
    writes
      .update(flow.id, (stored) => {
        // A canvas that opened the flow before this write went out takes the answer too, so
        // that its next save keeps it.
        holderOf()?.takeAnswer(id, answer)
        return withPromptAnswer(stored, id, answer)
      })
      .catch((failure) => console.error('Storing the answer of', id, 'failed:', failure))
  }

  function takeAnswer(id, { response, isImage, details, failed }) {
    const patch = details === undefined ? { response, isImage } : { response, isImage, details }
    if (!updateNode(id, patch)) return
    if (failed) failedRuns.set(id, response)
    else failedRuns.delete(id)
    save(false)
  }

  // Resolves to false when the node would not start. A run inside a chain starts no pass of
  // its own: the chain covers what is below it.
  async function executePrompt(id, { inChain = false } = {}) {
    if (!canRun(id)) return false
    const flow = loadedFlow
    setExecuting(id, true)
    setFlag(id, 'executionAborted', false)
    awaiting.add(id)
    try {
      const data = dataOf(id)
      const context = buildContext(id, canvasNodes(), canvasEdges())
      const provider = providers.get(id)?.()
      if (!provider?.api?.generate) {
        throw new Error('Provider interface not found for ' + (provider?.choice ?? ''))
      }
      const result = await provider.api.generate(data.promptTemplate, context)
      awaiting.delete(id)
      failedRuns.delete(id)
      const answer = {
        response: result?.text || '',
        isImage: result?.isImage || false,
        details: result?.details || {},
      }
      if (!shows(flow)) {
        storeElsewhere(flow, id, answer)
        return true
      }
      updateNode(id, answer)
      afterReport(id)
      if (!inChain) {
        await runDownstreamPass(id, processedOf(id), graph, { stopped: () => !shows(flow) })
      }
    } catch (failure) {
      awaiting.delete(id)
      const response = 'Error: ' + messageOf(failure)
      if (!shows(flow)) {
        failedRuns.set(id, response)
        storeElsewhere(flow, id, { response, isImage: false, failed: true })
      } else if (updateNode(id, { response, isImage: false })) {
        failedRuns.set(id, response)
        afterReport(id, true)
        markError(id)
      }
    } finally {
      awaiting.delete(id)
      setExecuting(id, false)
    }
    return true
  }

  function onChainStart() {
    for (const node of canvasNodes()) {
      if (node.type === 'prompt') setFlag(node.id, 'executionAborted', false)
    }
  }

  const counted = (count) => `${count} ${count === 1 ? 'node' : 'nodes'}`

  // A chain tells what it left undone; after Stop or leaving only what failed. Nothing is
  // told complete on a page the person has left.
  function onChainEnd(run, { failed = 0, notRun = 0 } = {}) {
    chains.end(run)
    countChains()
    // This save holds every answer of the chain.
    if (chainSaveTimer !== null) {
      clearTimeout(chainSaveTimer)
      chainSaveTimer = null
      chainWantsToast = false
    }
    const undone = []
    if (failed > 0) undone.push(`${counted(failed)} failed`)
    if (notRun > 0) undone.push(`${counted(notRun)} not run`)
    if (undone.length > 0) toast.showError(`Chain finished: ${undone.join(', ')}`)
    else if (!run.left) toast.showSuccess('Chain complete', 1500)
    // "Saved" would replace the message at once; a failed save still says so.
    save(undone.length === 0)
  }

  // Execute Chain on a node whose chain runs does nothing.
  async function executeChain(id) {
    if (!canRun(id)) return
    const run = chains.begin(id)
    if (!run) return
    // The answers below are emptied at its start and stored with the next save.
    await runChain(id, processedOf(id), graph, {
      start() {
        setFlag(id, 'executionAborted', false)
        countChains()
        onChainStart()
      },
      runSelf: (options) => executePrompt(id, options),
      stopped: () => run.stopped,
      end: (outcome) => onChainEnd(run, outcome),
    })
  }

  // Every chain running ends before its next node, whatever became of its start node.
  function stopExecution() {
    chains.stopAll()
    countChains()
    for (const node of canvasNodes()) {
      if (node.type === 'prompt') setFlag(node.id, 'executionAborted', true)
    }
  }

  // Leaving the canvas ends its chains as Stop does; what they run then is stored elsewhere.
  function leaveChains() {
    chains.stopAll({ left: true })
    countChains()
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
    chainRunning,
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
    attachProvider,
    executePrompt,
    executeChain,
    stopExecution,
    canRun,
    isExecuting: (id) => executing.has(id),
    isAwaitingAnswer: (id) => awaiting.has(id),
    // While shown, the canvas hands over its pending changes when every write is asked for,
    // and tells how each retry of a refused document went.
    open() {
      const shown = { writes, holds: (id) => !closed && loadedFlow?.id === id, takeAnswer }
      shownDocuments.add(shown)
      unregister = [
        writes.addWriter(flushPending),
        writes.reportTo((attempt) => report(attempt, true)),
        () => shownDocuments.delete(shown),
      ]
    },
    close() {
      flushPending()
      closed = true
      leaveChains()
      for (const undo of unregister.splice(0)) undo()
    },
  }
  return document
}
