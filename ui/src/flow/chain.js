// What a chain means on the graph: the context a node is given, the nodes below it, which of
// them may run, and the passes that run them one at a time. Plain functions over the canvas's
// nodes and edges; the canvas document supplies the runs.

// Edges grouped by their source, each group in the canvas's edge order.
function targetsBySource(edges) {
  const targets = new Map()
  for (const edge of edges) {
    if (!targets.has(edge.source)) targets.set(edge.source, [])
    targets.get(edge.source).push(edge.target)
  }
  return targets
}

/** The nodes an edge leads from into `id`, each once, in the canvas's node order. */
export function feedingNodes(id, nodes, edges) {
  const sources = new Set()
  for (const edge of edges) if (edge.target === id) sources.add(edge.source)
  return nodes.filter((node) => sources.has(node.id))
}

// A source node gives its text, a prompt node its last answer exactly as stored: think blocks,
// image texts and error texts included.
function outputOf(node) {
  if (node.type === 'source') return node.data?.sourceText ?? ''
  if (node.type === 'prompt') return node.data?.response ?? ''
  return ''
}

/**
 * The text put before a node's prompt: one numbered block per non-empty feeding output, then
 * "Current prompt:". Empty when nothing feeds the node.
 */
export function buildContext(id, nodes, edges) {
  const texts = feedingNodes(id, nodes, edges)
    .map((node) => outputOf(node))
    .filter((text) => typeof text === 'string' && text !== '')
  if (texts.length === 0) return ''
  const blocks = texts.map((text, index) => `Context Source ${index + 1}:\n${text}`)
  return blocks.join('\n\n') + '\n\nCurrent prompt:\n'
}

/** Breadth-first over the edges from `id`; `id` itself only when a cycle leads back to it. */
export function downstreamList(id, edges) {
  const targets = targetsBySource(edges)
  const list = []
  const listed = new Set()
  const queue = [id]
  while (queue.length > 0) {
    const current = queue.shift()
    for (const target of targets.get(current) ?? []) {
      if (listed.has(target)) continue
      listed.add(target)
      list.push(target)
      queue.push(target)
    }
  }
  return list
}

/** Depth-first over the edges from `id`: every node an edge reaches, whose answer a chain empties. */
export function nodesToClear(id, edges) {
  const targets = targetsBySource(edges)
  const reached = []
  const seen = new Set()
  const visit = (current) => {
    for (const target of targets.get(current) ?? []) {
      if (seen.has(target)) continue
      seen.add(target)
      reached.push(target)
      visit(target)
    }
  }
  visit(id)
  return reached
}

/**
 * A node may run when every edge into it comes from an existing node whose output is at hand,
 * and at least one from a node the chain ran (so that nothing is run on source texts alone).
 * A source node's text always is at hand, empty or not. A prompt node's answer is when the
 * chain has run that node, the answer is not empty and it is not the error text of a failed
 * run (`failed(id)`): a node fed by a failed one is not run, nor one fed by a prompt node the
 * chain does not reach.
 */
export function isReady(id, nodes, edges, processed, failed = () => false) {
  const byId = new Map(nodes.map((node) => [node.id, node]))
  let fromChain = false
  for (const edge of edges) {
    if (edge.target !== id) continue
    const feeder = byId.get(edge.source)
    if (!feeder) return false
    if (feeder.type === 'source') continue
    if (!processed.has(feeder.id) || !feeder.data?.response || failed(feeder.id)) return false
    fromChain = true
  }
  return fromChain
}

/**
 * Passes over `list` until one runs nothing. `graph` gives `nodes()`, `edges()`, `entry(id)`
 * (what runs that node, none for a node that cannot run) and optionally `failed(id)` (the
 * node's answer is the error text of its failed run); `run(id, entry)` runs one node and
 * resolves to false when the node would not start (it sent nothing: no prompt or model, or it
 * is running elsewhere), which leaves it to a later pass; `stopped()` is asked before each id.
 * A run that fails still marks its node done and is told to `onFailure(id)`; each node that
 * ran is told to `onRun(id)`. Resolves to the number of nodes run.
 */
export async function runPasses(
  list,
  processed,
  graph,
  { run, stopped = () => false, onMissing = () => {}, onFailure = () => {}, onRun = () => {} },
) {
  const failed = (id) => Boolean(graph.failed?.(id))
  let total = 0
  for (;;) {
    let ran = 0
    for (const id of list) {
      if (stopped()) return total
      if (processed.has(id)) continue
      const nodes = graph.nodes()
      if (!nodes.some((node) => node.id === id)) continue
      if (!isReady(id, nodes, graph.edges(), processed, failed)) continue
      const entry = graph.entry(id)
      if (!entry?.executePrompt) {
        onMissing(id)
        continue
      }
      let threw = false
      let started = true
      try {
        started = (await run(id, entry)) !== false
      } catch (error) {
        console.error('Node run failed:', id, error)
        threw = true
      }
      if (!started) continue
      processed.add(id)
      onRun(id)
      if (threw || failed(id)) onFailure(id)
      ran += 1
    }
    total += ran
    if (ran === 0) return total
  }
}

/**
 * After a run of a node outside a chain: run the nodes below it whose feeders all belong to
 * its last chain. `dataOf(id)` gives a node's current data object, which is marked while the
 * node runs; `stopped()` ends the pass before its next node (the canvas no longer shows it).
 */
export function runDownstreamPass(id, processed, graph, { stopped } = {}) {
  return runPasses(downstreamList(id, graph.edges()), processed, graph, {
    stopped,
    onMissing: (missing) => console.error('No registered node for', missing),
    async run(target, entry) {
      const data = graph.dataOf(target)
      if (data) data.chainTriggered = true
      try {
        return await entry.executePrompt()
      } finally {
        const current = graph.dataOf(target)
        if (current) current.chainTriggered = false
      }
    },
  })
}

/**
 * The chains running on one canvas. Each has its own stop mark, so a chain started later
 * cannot undo a Stop given before it; a node starts no second chain while its chain runs.
 */
export function createChainRuns() {
  const runs = new Set()
  return {
    /** The new chain's mark, or null while a chain from `start` still runs. */
    begin(start) {
      for (const run of runs) if (run.start === start) return null
      const run = { start, stopped: false, left: false }
      runs.add(run)
      return run
    },
    end(run) {
      runs.delete(run)
    },
    /** Stop: every chain running ends before its next node. `left`: the canvas has gone. */
    stopAll({ left = false } = {}) {
      for (const run of runs) {
        run.stopped = true
        run.left = run.left || left
      }
    },
    /** How many chains run that nothing has stopped. */
    live() {
      let count = 0
      for (const run of runs) if (!run.stopped) count += 1
      return count
    },
  }
}

/**
 * Runs `id` and then everything downstream of it, one node at a time; each node is sent once,
 * and a node run here starts no pass of its own (its entry's `executePrompt` and `runSelf` are
 * given { inChain: true }). `hooks`: `runSelf()` (the node's own run), `stopped()` (read
 * between nodes), `start()` and `end({ failed, notRun, stopped })`: how many of the nodes it
 * ran failed, and how many it emptied and never ran (counted only when nothing stopped it).
 * The caller has checked that the node may start.
 */
export async function executeChain(id, processed, graph, hooks) {
  processed.clear()
  const cleared = nodesToClear(id, graph.edges())
  for (const target of cleared) {
    const data = graph.dataOf(target)
    if (data) data.response = ''
  }
  const failed = new Set()
  const ran = new Set()
  hooks.start()
  try {
    if ((await hooks.runSelf({ inChain: true })) !== false) ran.add(id)
    if (graph.failed?.(id)) failed.add(id)
    processed.add(id)
    if (!hooks.stopped()) {
      await runPasses(downstreamList(id, graph.edges()), processed, graph, {
        stopped: hooks.stopped,
        run: (_target, entry) => entry.executePrompt({ inChain: true }),
        onRun: (target) => ran.add(target),
        onFailure: (target) => failed.add(target),
      })
    }
  } catch (error) {
    console.error('Error executing chain:', error)
  } finally {
    const stopped = hooks.stopped()
    let notRun = 0
    if (!stopped) {
      const prompts = new Set(
        graph
          .nodes()
          .filter((node) => node.type === 'prompt')
          .map((node) => node.id),
      )
      notRun = cleared.filter((target) => prompts.has(target) && !ran.has(target)).length
    }
    hooks.end({ failed: failed.size, notRun, stopped })
  }
}
