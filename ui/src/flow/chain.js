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
 * node's answer is the error text of its failed run); `run(id, entry)` runs one node;
 * `stopped()` is asked before each id. A run that fails still marks its node done and is told
 * to `onFailure(id)`. Resolves to the number of nodes run.
 */
export async function runPasses(
  list,
  processed,
  graph,
  { run, stopped = () => false, onMissing = () => {}, onFailure = () => {} },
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
      try {
        await run(id, entry)
      } catch (error) {
        console.error('Node run failed:', id, error)
        threw = true
      } finally {
        processed.add(id)
      }
      if (threw || failed(id)) onFailure(id)
      ran += 1
    }
    total += ran
    if (ran === 0) return total
  }
}

/**
 * After every run of a node: run the nodes below it whose feeders all belong to its last chain.
 * `dataOf(id)` gives a node's current data object, which is marked while the node runs.
 */
export function runDownstreamPass(id, processed, graph) {
  return runPasses(downstreamList(id, graph.edges()), processed, graph, {
    onMissing: (missing) => console.error('No registered node for', missing),
    async run(target, entry) {
      const data = graph.dataOf(target)
      if (data) data.chainTriggered = true
      try {
        await entry.executePrompt()
      } finally {
        const current = graph.dataOf(target)
        if (current) current.chainTriggered = false
      }
    },
  })
}

/**
 * Runs `id` and then everything downstream of it, one node at a time. `hooks`: `runSelf()` (the
 * node's own run), `aborted()` (Stop Execution, read between nodes), `start()` and
 * `end({ failed })`, told how many of the nodes it ran failed. The caller has checked that the
 * node may start.
 */
export async function executeChain(id, processed, graph, hooks) {
  processed.clear()
  for (const target of nodesToClear(id, graph.edges())) {
    const data = graph.dataOf(target)
    if (data) data.response = ''
  }
  const failed = new Set()
  hooks.start()
  try {
    await hooks.runSelf()
    if (graph.failed?.(id)) failed.add(id)
    processed.add(id)
    const list = downstreamList(id, graph.edges())
    await runPasses(list, processed, graph, {
      stopped: hooks.aborted,
      run: (_target, entry) => entry.executePrompt(),
      onFailure: (target) => failed.add(target),
    })
  } catch (error) {
    console.error('Error executing chain:', error)
  } finally {
    hooks.end({ failed: failed.size })
  }
}
