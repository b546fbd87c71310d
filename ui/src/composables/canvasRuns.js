// The runs of the canvas document: a prompt node's run, the chains and their Stop, leaving the
// canvas while they run, and the answers that reach a flow the canvas no longer shows. The
// document loads, edits and saves; this module asks it for the nodes and hands it the answers.
import { reactive, ref } from 'vue'
import { withPromptAnswer } from '../flow/document.js'
import {
  buildContext,
  createChainRuns,
  executeChain as runChain,
  runDownstreamPass,
} from '../flow/chain.js'
import { messageOf } from '../utils/errorText.js'

// While a chain runs its answers are stored at most this often, off the way to the next request;
// its end stores the last of them.
export const CHAIN_SAVE_INTERVAL_MS = 300
const ERROR_MARK_MS = 2000

// The documents on screen, each holding its flow: an answer for a flow that a closed canvas
// was running goes to the one that shows that flow now.
const shownDocuments = new Set()

const counted = (count) => `${count} ${count === 1 ? 'node' : 'nodes'}`

/**
 * `document` is what the runs need of the canvas document: `canvas`, `writes`, `running` (the
 * page's record of running nodes, flow/runningNodes.js), `toast`, `dataOf(id)`,
 * `updateNode(id, patch)`, `save(withToast)` (answering whether it landed), `edgeEntry(id)` (the
 * stored edge), `loadedFlow()` and `closed()`. `cheapEdges`: edges animate only while a chain
 * runs along them.
 */
export function createCanvasRuns(document, { cheapEdges = false } = {}) {
  const { canvas, writes, running, toast, dataOf, updateNode } = document
  const canvasNodes = () => canvas.nodes.value
  const canvasEdges = () => canvas.edges.value

  const chains = createChainRuns()
  // "Stop Execution" shows while a chain runs that nothing has stopped.
  const chainRunning = ref(false)
  const countChains = () => (chainRunning.value = chains.live() > 0)
  const executing = reactive(new Set())
  const awaiting = reactive(new Set())
  const processedBy = new Map()
  const providers = new Map()

  // Flags of a run that nothing draws or saves: written in place, so that no node redraws.
  function setFlag(id, key, value) {
    const data = dataOf(id)
    if (data) data[key] = value
  }

  // ---- saving answers ---------------------------------------------------------------------

  // The runs whose answers the canvas holds and its next save stores: their record ends once
  // that save has landed or been refused (a refused document is owed, and kept as such).
  let unsaved = []
  function save(withToast) {
    const carried = unsaved
    unsaved = []
    const end = () => carried.forEach((token) => running.end(token))
    const saving = document.save(withToast)
    saving.then(end, end)
    return saving
  }

  // A chain's end is told for its time: a save of its answers landing after it tells nothing.
  let chainEnds = 0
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
    const ends = chainEnds
    const withToast = chainWantsToast && (() => chainEnds === ends)
    chainWantsToast = false
    save(withToast)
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

  // ---- what a node shows while it runs ----------------------------------------------------

  // A node runs while this canvas runs it, and while a run of it from an earlier visit of its
  // flow waits for its answer.
  const waitingElsewhere = (id) => {
    const flow = document.loadedFlow()
    return !document.closed() && flow !== null && running.waiting(flow.id, id)
  }
  const isExecuting = (id) => executing.has(id) || waitingElsewhere(id)
  const isAwaitingAnswer = (id) => awaiting.has(id) || waitingElsewhere(id)

  // Which edges show their dash animation: all of them in the full look; in the cheap look only
  // those into a node that is running.
  function edgeAnimated(edge) {
    const stored = edge.animated !== false && edge.animated !== undefined
    return cheapEdges ? stored && isExecuting(String(edge.target)) : stored
  }

  function refreshEdgeAnimation(target) {
    if (!cheapEdges || document.closed()) return
    for (const edge of canvasEdges()) {
      if (edge.target !== target) continue
      const animated = edgeAnimated(document.edgeEntry(edge.id)?.stored ?? edge)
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
    if (document.closed()) return false
    const data = dataOf(id)
    return Boolean(data && !isExecuting(id) && data.promptTemplate && data.selectedModel)
  }

  // Whether the canvas still shows the flow a run began in; once it does not, the run's answer
  // goes to the flow itself.
  const shows = (flow) => {
    const loaded = document.loadedFlow()
    return !document.closed() && loaded !== null && loaded.id === flow?.id
  }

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
    failedRuns.has(id) && (document.closed() || failedRuns.get(id) === dataOf(id)?.response)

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

  // ---- answers for a flow no longer shown -------------------------------------------------

  // An answer for a node of a flow this canvas no longer shows: into the canvas that shows
  // that flow now, else into the flow's newest document through its writes. Settles once it is
  // stored or refused.
  function storeElsewhere(flow, id, answer) {
    if (!flow) return Promise.resolve()
    const holderOf = () =>
      [...shownDocuments].find((shown) => shown.writes === writes && shown.holds(flow.id))
    const holder = holderOf()
    if (holder) return holder.takeAnswer(id, answer)
    return writes
      .update(flow.id, (stored) => {
        // A canvas that opened the flow before this write went out takes the answer too, so
        // that its next save keeps it.
        holderOf()?.takeAnswer(id, answer)
        return withPromptAnswer(stored, id, answer)
      })
      .catch((failure) => console.error('Storing the answer of', id, 'failed:', failure))
  }

  function takeAnswer(id, { response, isImage, details, failed }) {
    refreshEdgeAnimation(id)
    const patch = details === undefined ? { response, isImage } : { response, isImage, details }
    if (!updateNode(id, patch)) return Promise.resolve()
    if (failed) failedRuns.set(id, response)
    else failedRuns.delete(id)
    return save(false)
  }

  // ---- a node's run -----------------------------------------------------------------------

  // Resolves to false when the node would not start. A run inside a chain starts no pass of
  // its own: the chain covers what is below it.
  async function executePrompt(id, { inChain = false } = {}) {
    if (!canRun(id)) return false
    const flow = document.loadedFlow()
    const run = flow ? running.begin(flow.id, id) : null
    // Once the answer is handed to a save, that save ends the record.
    let handed = false
    const storeHere = () => {
      handed = true
      unsaved.push(run)
    }
    const storeThere = (answer) => {
      handed = true
      const end = () => running.end(run)
      storeElsewhere(flow, id, answer).then(end, end)
    }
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
      running.answered(run)
      failedRuns.delete(id)
      const answer = {
        response: result?.text || '',
        isImage: result?.isImage || false,
        details: result?.details || {},
      }
      if (!shows(flow)) {
        storeThere(answer)
        return true
      }
      if (updateNode(id, answer)) storeHere()
      afterReport(id)
      if (!inChain) {
        await runDownstreamPass(id, processedOf(id), graph, { stopped: () => !shows(flow) })
      }
    } catch (failure) {
      awaiting.delete(id)
      running.answered(run)
      const response = 'Error: ' + messageOf(failure)
      if (!shows(flow)) {
        failedRuns.set(id, response)
        if (!handed) storeThere({ response, isImage: false, failed: true })
      } else if (updateNode(id, { response, isImage: false })) {
        failedRuns.set(id, response)
        if (!handed) storeHere()
        afterReport(id, true)
        markError(id)
      }
    } finally {
      awaiting.delete(id)
      setExecuting(id, false)
      if (!handed) running.end(run)
    }
    return true
  }

  // ---- chains -----------------------------------------------------------------------------

  function onChainStart() {
    for (const node of canvasNodes()) {
      if (node.type === 'prompt') setFlag(node.id, 'executionAborted', false)
    }
  }

  // A chain tells what it left undone; after Stop or leaving only what failed. Nothing is
  // told complete on a page the person has left.
  function onChainEnd(run, { failed = 0, notRun = 0 } = {}) {
    chains.end(run)
    countChains()
    chainEnds += 1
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
    save(false)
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
  function leave() {
    chains.stopAll({ left: true })
    countChains()
  }

  return {
    chainRunning,
    edgeAnimated,
    afterReport,
    flushChainSave,
    attachProvider,
    executePrompt,
    executeChain,
    stopExecution,
    canRun,
    isExecuting,
    isAwaitingAnswer,
    /** A flow loaded into the canvas: the chains of one no longer shown end as on leaving. */
    loaded(changed) {
      if (changed) leave()
      processedBy.clear()
    },
    leave,
    /** While shown, answers for the flow the canvas holds come here; answers the undo. */
    show() {
      const shown = {
        writes,
        holds: (id) => !document.closed() && document.loadedFlow()?.id === id,
        takeAnswer,
      }
      shownDocuments.add(shown)
      return () => shownDocuments.delete(shown)
    },
  }
}
