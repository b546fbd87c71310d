import { describe, expect, test, vi } from 'vitest'
import {
  buildContext,
  createChainRuns,
  downstreamList,
  executeChain,
  feedingNodes,
  isReady,
  nodesToClear,
  runDownstreamPass,
} from './chain.js'

const prompt = (id, response = '') => ({
  id,
  type: 'prompt',
  position: { x: 0, y: 0 },
  data: { response },
})
const source = (id, sourceText = '') => ({
  id,
  type: 'source',
  position: { x: 0, y: 0 },
  data: { sourceText, response: sourceText },
})
const edge = (from, to) => ({ id: `edge-${from}-${to}`, source: from, target: to })
const edges = (...pairs) => pairs.map(([from, to]) => edge(from, to))

describe('buildContext', () => {
  const cases = [
    {
      name: 'no feeding node gives an empty context',
      nodes: [prompt('A', 'answer'), prompt('B')],
      edges: [],
      want: '',
    },
    {
      name: 'only empty feeding texts give an empty context',
      nodes: [source('S', ''), prompt('A', ''), prompt('B')],
      edges: edges(['S', 'B'], ['A', 'B']),
      want: '',
    },
    {
      name: 'one feeder',
      nodes: [prompt('A', 'alpha'), prompt('B')],
      edges: edges(['A', 'B']),
      want: 'Context Source 1:\nalpha\n\nCurrent prompt:\n',
    },
    {
      name: 'two feeders are numbered in node order, not edge order',
      nodes: [prompt('A', 'first'), prompt('C', 'second'), prompt('B')],
      edges: edges(['C', 'B'], ['A', 'B']),
      want: 'Context Source 1:\nfirst\n\nContext Source 2:\nsecond\n\nCurrent prompt:\n',
    },
    {
      name: 'an empty text is dropped and the numbering skips it',
      nodes: [prompt('A', ''), source('S', 'pasted'), prompt('C', 'third'), prompt('B')],
      edges: edges(['A', 'B'], ['S', 'B'], ['C', 'B']),
      want: 'Context Source 1:\npasted\n\nContext Source 2:\nthird\n\nCurrent prompt:\n',
    },
    {
      name: 'source and prompt feeders together',
      nodes: [source('S', 'the text'), prompt('A', 'the answer'), prompt('B')],
      edges: edges(['A', 'B'], ['S', 'B']),
      want: 'Context Source 1:\nthe text\n\nContext Source 2:\nthe answer\n\nCurrent prompt:\n',
    },
    {
      name: 'error, image and think texts pass unchanged',
      nodes: [
        prompt('E', 'Error: boom'),
        prompt('I', 'Generated Image:\ndata:image/png;base64,AAAA'),
        prompt('T', '<think>plan</think>\nResult'),
        prompt('B'),
      ],
      edges: edges(['E', 'B'], ['I', 'B'], ['T', 'B']),
      want:
        'Context Source 1:\nError: boom\n\n' +
        'Context Source 2:\nGenerated Image:\ndata:image/png;base64,AAAA\n\n' +
        'Context Source 3:\n<think>plan</think>\nResult\n\nCurrent prompt:\n',
    },
    {
      name: 'two edges from one feeder count it once',
      nodes: [prompt('A', 'once'), prompt('B')],
      edges: [edge('A', 'B'), { ...edge('A', 'B'), id: 'edge-A-B-2' }],
      want: 'Context Source 1:\nonce\n\nCurrent prompt:\n',
    },
    {
      name: 'a feeder that is no longer on the canvas gives nothing',
      nodes: [prompt('B')],
      edges: edges(['gone', 'B']),
      want: '',
    },
  ]
  test.each(cases)('$name', ({ nodes, edges: list, want }) => {
    expect(buildContext('B', nodes, list)).toBe(want)
  })

  test('the feeding nodes keep the node order', () => {
    const nodes = [prompt('X'), prompt('A'), prompt('B'), prompt('C')]
    expect(feedingNodes('B', nodes, edges(['C', 'B'], ['X', 'B'])).map((n) => n.id)).toEqual([
      'X',
      'C',
    ])
  })
})

describe('downstream list and clearing', () => {
  const cases = [
    { name: 'A→B→C', edges: edges(['A', 'B'], ['B', 'C']), list: ['B', 'C'] },
    {
      name: 'breadth first, edge order within a level',
      edges: edges(['A', 'C'], ['A', 'B'], ['C', 'D'], ['B', 'E']),
      list: ['C', 'B', 'D', 'E'],
    },
    {
      name: 'a diamond lists its bottom once',
      edges: edges(['A', 'B'], ['A', 'C'], ['B', 'D'], ['C', 'D']),
      list: ['B', 'C', 'D'],
    },
    { name: 'A→C with B outside', edges: edges(['A', 'C'], ['B', 'C']), list: ['C'] },
    {
      name: 'a cycle lists the node itself',
      edges: edges(['A', 'B'], ['B', 'A']),
      list: ['B', 'A'],
    },
    { name: 'nothing below', edges: edges(['B', 'A']), list: [] },
  ]
  test.each(cases)('$name', ({ edges: list, list: want }) => {
    expect(downstreamList('A', list)).toEqual(want)
    expect(new Set(nodesToClear('A', list))).toEqual(new Set(want))
  })
})

describe('readiness', () => {
  const cases = [
    {
      name: 'fed by a processed node with an answer',
      nodes: [prompt('A', 'x'), prompt('B')],
      edges: edges(['A', 'B']),
      processed: ['A'],
      want: true,
    },
    {
      name: 'fed by a processed node without an answer (an empty prompt ran nothing)',
      nodes: [prompt('A', ''), prompt('B')],
      edges: edges(['A', 'B']),
      processed: ['A'],
      want: false,
    },
    {
      name: 'fed by a node outside the chain',
      nodes: [prompt('A', 'x'), prompt('X', 'y'), prompt('B')],
      edges: edges(['A', 'B'], ['X', 'B']),
      processed: ['A'],
      want: false,
    },
    {
      name: 'fed by a source node and by the chain',
      nodes: [source('S', 'text'), prompt('A', 'x'), prompt('B')],
      edges: edges(['S', 'B'], ['A', 'B']),
      processed: ['A'],
      want: true,
    },
    {
      name: 'fed by an empty source node and by the chain',
      nodes: [source('S', ''), prompt('A', 'x'), prompt('B')],
      edges: edges(['S', 'B'], ['A', 'B']),
      processed: ['A'],
      want: true,
    },
    {
      name: 'fed by a source node and by a node outside the chain',
      nodes: [source('S', 'text'), prompt('A', 'x'), prompt('X', 'y'), prompt('B')],
      edges: edges(['S', 'B'], ['A', 'B'], ['X', 'B']),
      processed: ['A'],
      want: false,
    },
    {
      name: 'fed by source nodes only',
      nodes: [source('S', 'text'), source('T', 'more'), prompt('B')],
      edges: edges(['S', 'B'], ['T', 'B']),
      processed: ['S', 'T'],
      want: false,
    },
    {
      name: 'fed by nothing',
      nodes: [prompt('A', 'x'), prompt('B')],
      edges: edges(['B', 'A']),
      processed: ['A'],
      want: false,
    },
    {
      name: 'fed by a node that is gone',
      nodes: [prompt('B')],
      edges: edges(['A', 'B']),
      processed: ['A'],
      want: false,
    },
    {
      name: 'fed by a node whose run failed',
      nodes: [prompt('A', 'Error: model runner crashed'), prompt('B')],
      edges: edges(['A', 'B']),
      processed: ['A'],
      failed: ['A'],
      want: false,
    },
    {
      name: 'fed by a failed node and by a good one',
      nodes: [prompt('A', 'x'), prompt('F', 'Error: boom'), prompt('B')],
      edges: edges(['A', 'B'], ['F', 'B']),
      processed: ['A', 'F'],
      failed: ['F'],
      want: false,
    },
    {
      name: 'an answer that only begins like an error, from a run that succeeded',
      nodes: [prompt('A', 'Error: 404 is the code for a page that is missing'), prompt('B')],
      edges: edges(['A', 'B']),
      processed: ['A'],
      want: true,
    },
    {
      name: 'a stored error answer of a node the chain did not run',
      nodes: [prompt('A', 'x'), prompt('E', 'Error: from yesterday'), prompt('B')],
      edges: edges(['A', 'B'], ['E', 'B']),
      processed: ['A'],
      want: false,
    },
  ]
  test.each(cases)('$name', ({ nodes, edges: list, processed, failed = [], want }) => {
    const failedRun = (id) => failed.includes(id)
    expect(isReady('B', nodes, list, new Set(processed), failedRun)).toBe(want)
  })
})

// A small canvas whose prompt nodes answer with their id and record the order they ran in.
// Nodes in `fail` fail their run, writing an error answer that the canvas remembers as the
// failure (as the document does); nodes in `idle` would not start, as one without a prompt.
function canvas(nodes, edgeList, { fail = [], missing = [], idle = [] } = {}) {
  const order = []
  const failedRuns = new Map()
  const dataOf = (id) => nodes.find((node) => node.id === id)?.data
  const graph = {
    nodes: () => nodes,
    edges: () => edgeList,
    dataOf,
    failed: (id) => failedRuns.has(id) && failedRuns.get(id) === dataOf(id)?.response,
    entry: (id) => {
      const node = nodes.find((n) => n.id === id)
      if (!node || node.type !== 'prompt' || missing.includes(id)) return undefined
      return {
        executePrompt: async () => {
          if (idle.includes(id)) return false
          order.push(id)
          node.data.chainSeen = node.data.chainTriggered
          if (fail.includes(id)) {
            node.data.response = `Error: ${id} failed`
            failedRuns.set(id, node.data.response)
          } else {
            node.data.response = `answer ${id}`
            failedRuns.delete(id)
          }
        },
      }
    },
  }
  return { graph, order }
}

function chainHooks(graph, id, options = {}) {
  return {
    runSelf: async () => {
      graph.dataOf(id).response = `answer ${id}`
    },
    stopped: options.stopped ?? (() => false),
    start: vi.fn(),
    end: vi.fn(),
  }
}

describe('executeChain', () => {
  test('A→B→C runs B and C once each, in order, after emptying their answers', async () => {
    const nodes = [prompt('A'), prompt('B', 'old B'), prompt('C', 'old C')]
    const { graph, order } = canvas(nodes, edges(['A', 'B'], ['B', 'C']))
    const seen = []
    const hooks = chainHooks(graph, 'A')
    hooks.start.mockImplementation(() => seen.push(nodes.map((n) => n.data.response)))
    const processed = new Set(['stale'])
    await executeChain('A', processed, graph, hooks)
    expect(seen).toEqual([['', '', '']])
    expect(order).toEqual(['B', 'C'])
    expect([...processed]).toEqual(['A', 'B', 'C'])
    expect(hooks.end).toHaveBeenCalledTimes(1)
  })

  test.each([
    {
      name: 'A→C with B outside never runs C',
      nodes: ['A', 'B', 'C'],
      edges: [
        ['A', 'C'],
        ['B', 'C'],
      ],
      order: [],
    },
    {
      name: 'a node fed by a source and by the chain runs',
      nodes: ['S', 'A', 'B'],
      edges: [
        ['S', 'A'],
        ['S', 'B'],
        ['A', 'B'],
      ],
      order: ['B'],
    },
    {
      name: 'a node fed by a source alone is not run, even below an edge into that source',
      nodes: ['A', 'S', 'B'],
      edges: [
        ['A', 'S'],
        ['S', 'B'],
      ],
      order: [],
    },
    {
      name: 'a diamond runs its bottom once both sides answered',
      nodes: ['A', 'B', 'C', 'D'],
      edges: [
        ['A', 'B'],
        ['A', 'C'],
        ['C', 'D'],
        ['B', 'D'],
      ],
      order: ['B', 'C', 'D'],
    },
    {
      name: 'a later list entry feeding an earlier one takes a second pass',
      nodes: ['A', 'B', 'C'],
      edges: [
        ['A', 'C'],
        ['A', 'B'],
        ['B', 'C'],
      ],
      order: ['B', 'C'],
    },
    {
      name: 'a cycle back to A does not run A again',
      nodes: ['A', 'B'],
      edges: [
        ['A', 'B'],
        ['B', 'A'],
      ],
      order: ['B'],
    },
  ])('$name', async ({ nodes: ids, edges: pairs, order: want }) => {
    const nodes = ids.map((id) => (id === 'S' ? source(id, 'text') : prompt(id)))
    const { graph, order } = canvas(nodes, edges(...pairs))
    await executeChain('A', new Set(), graph, chainHooks(graph, 'A'))
    expect(order).toEqual(want)
  })

  test.each([
    {
      name: 'a failed node: the branch below it stops, the others go on',
      edges: [
        ['A', 'B'],
        ['A', 'C'],
        ['B', 'D'],
      ],
      fail: ['B'],
      order: ['A', 'B', 'C'],
      failed: 1,
      notRun: 1,
    },
    {
      name: 'a node fed by a failed one and a good one is not run',
      edges: [
        ['A', 'B'],
        ['A', 'C'],
        ['B', 'D'],
        ['C', 'D'],
      ],
      fail: ['C'],
      order: ['A', 'B', 'C'],
      failed: 1,
      notRun: 1,
    },
    {
      name: 'two failed branches are both counted',
      edges: [
        ['A', 'B'],
        ['A', 'C'],
        ['B', 'D'],
        ['C', 'E'],
      ],
      fail: ['B', 'C'],
      order: ['A', 'B', 'C'],
      failed: 2,
      notRun: 2,
    },
    {
      name: 'the first node failing runs nothing below it',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
      ],
      fail: ['A'],
      order: ['A'],
      failed: 1,
      notRun: 2,
    },
    {
      name: 'a node that would not start leaves the ones below it waiting; it is no failure',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
      ],
      idle: ['B'],
      order: ['A'],
      failed: 0,
      notRun: 2,
    },
  ])('$name', async ({ edges: pairs, fail = [], idle = [], order: want, failed, notRun }) => {
    const ids = [...new Set(pairs.flat())]
    // Answers from before the chain, errors included, are what the chain must not rely on.
    const nodes = ids.map((id) => prompt(id, `Error: old ${id}`))
    const { graph, order } = canvas(nodes, edges(...pairs), { fail, idle })
    const hooks = chainHooks(graph, 'A')
    hooks.runSelf = () => graph.entry('A').executePrompt()
    await executeChain('A', new Set(), graph, hooks)
    expect(order).toEqual(want)
    for (const id of ids.filter((id) => !order.includes(id))) {
      expect(graph.dataOf(id).response).toBe('')
    }
    expect(hooks.end).toHaveBeenCalledWith({ failed, notRun, stopped: false })
  })

  test('a run that throws counts as a failure and feeds nothing', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const nodes = [prompt('A'), prompt('B'), prompt('C')]
    const { graph, order } = canvas(nodes, edges(['A', 'B'], ['B', 'C']))
    const entry = graph.entry
    graph.entry = (id) =>
      id === 'B'
        ? {
            executePrompt: async () => {
              throw new Error('lost')
            },
          }
        : entry(id)
    const hooks = chainHooks(graph, 'A')
    await executeChain('A', new Set(), graph, hooks)
    expect(order).toEqual([])
    expect(hooks.end).toHaveBeenCalledWith({ failed: 1, notRun: 1, stopped: false })
    expect(errors).toHaveBeenCalledWith('Node run failed:', 'B', expect.any(Error))
    errors.mockRestore()
  })

  test('Stop is read between nodes: the running node finishes, the next never starts', async () => {
    const nodes = [prompt('A'), prompt('B'), prompt('C')]
    const { graph, order } = canvas(nodes, edges(['A', 'B'], ['B', 'C']))
    let stop = false
    const entry = graph.entry
    graph.entry = (id) => ({
      executePrompt: async () => {
        await entry(id).executePrompt()
        if (id === 'B') stop = true
      },
    })
    const hooks = chainHooks(graph, 'A', { stopped: () => stop })
    await executeChain('A', new Set(), graph, hooks)
    expect(order).toEqual(['B'])
    expect(nodes[1].data.response).toBe('answer B')
    expect(hooks.end).toHaveBeenCalledTimes(1)
  })

  test('a node without a registry entry is skipped and nodes it feeds never run', async () => {
    const nodes = [prompt('A'), prompt('B'), prompt('C')]
    const { graph, order } = canvas(nodes, edges(['A', 'B'], ['B', 'C']), { missing: ['B'] })
    const processed = new Set()
    await executeChain('A', processed, graph, chainHooks(graph, 'A'))
    expect(order).toEqual([])
    expect(processed.has('B')).toBe(false)
  })

  test('a failure outside the node runs ends the chain and still ends it', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const nodes = [prompt('A'), prompt('B')]
    const { graph } = canvas(nodes, edges(['A', 'B']))
    const hooks = chainHooks(graph, 'A')
    hooks.runSelf = async () => {
      throw new Error('broken')
    }
    await executeChain('A', new Set(), graph, hooks)
    expect(hooks.end).toHaveBeenCalledTimes(1)
    expect(errors).toHaveBeenCalledWith('Error executing chain:', expect.any(Error))
  })
})

describe('runDownstreamPass', () => {
  test('runs nothing for a node that never ran a chain', async () => {
    const nodes = [prompt('A', 'a'), prompt('B')]
    const { graph, order } = canvas(nodes, edges(['A', 'B']))
    expect(await runDownstreamPass('A', new Set(), graph)).toBe(0)
    expect(order).toEqual([])
  })

  test('after a chain, runs nodes connected since that are fed only from the chain, marked while they run', async () => {
    const nodes = [prompt('A', 'a'), prompt('B', 'b'), prompt('N'), prompt('M'), prompt('X', 'x')]
    const { graph, order } = canvas(nodes, edges(['A', 'B'], ['B', 'N'], ['A', 'M'], ['X', 'M']))
    const processed = new Set(['A', 'B'])
    expect(await runDownstreamPass('A', processed, graph)).toBe(1)
    expect(order).toEqual(['N'])
    expect(nodes[2].data.chainSeen).toBe(true)
    expect(nodes[2].data.chainTriggered).toBe(false)
    expect(processed.has('N')).toBe(true)
  })
})

// A canvas whose chains run as the page runs them: each chain from `runs.begin` with its own
// stop mark, each node refusing a second run while it runs, and a node run outside a chain
// followed by its own downstream pass. The first run of each node in `hold` waits until
// `release()`; `empty` nodes answer an empty text, `fail` nodes fail.
function chainedCanvas(pairs, { hold = [], empty = [], fail = [] } = {}) {
  const ids = [...new Set(pairs.flat())]
  const nodes = ids.map((id) => prompt(id))
  const edgeList = edges(...pairs)
  const sent = []
  const ends = []
  const running = new Set()
  const failedRuns = new Set()
  const processedBy = new Map()
  const runs = createChainRuns()
  let release
  const released = new Promise((resolve) => (release = resolve))
  const held = new Map(hold.map((id) => [id, deferredSend()]))
  const processedOf = (id) => {
    if (!processedBy.has(id)) processedBy.set(id, new Set())
    return processedBy.get(id)
  }
  const graph = {
    nodes: () => nodes,
    edges: () => edgeList,
    dataOf: (id) => nodes.find((node) => node.id === id)?.data,
    failed: (id) => failedRuns.has(id),
    entry: (id) =>
      nodes.some((node) => node.id === id)
        ? { executePrompt: (options) => execute(id, options) }
        : undefined,
  }
  async function execute(id, { inChain = false } = {}) {
    if (running.has(id)) return false
    running.add(id)
    sent.push(id)
    const wait = held.get(id)
    if (wait) {
      held.delete(id)
      wait.resolve()
      await released
    }
    running.delete(id)
    if (fail.includes(id)) failedRuns.add(id)
    else failedRuns.delete(id)
    const data = graph.dataOf(id)
    if (data)
      data.response = fail.includes(id) ? 'Error: down' : empty.includes(id) ? '' : `answer ${id}`
    if (!inChain) await runDownstreamPass(id, processedOf(id), graph)
    return true
  }
  function chain(id) {
    const run = runs.begin(id)
    if (!run) return null
    return executeChain(id, processedOf(id), graph, {
      runSelf: (options) => execute(id, options),
      stopped: () => run.stopped,
      start() {},
      end: (outcome) => {
        runs.end(run)
        ends.push({ id, ...outcome })
      },
    })
  }
  return {
    nodes,
    edgeList,
    sent,
    ends,
    runs,
    processedOf,
    chain,
    execute,
    whenSent: (id) => held.get(id)?.promise ?? Promise.resolve(),
    release,
  }
}

function deferredSend() {
  let resolve
  const promise = new Promise((done) => (resolve = done))
  return { promise, resolve }
}

describe('chains on one canvas', () => {
  // Each case starts a chain on the first edge's source. `meanwhile` runs once the first held
  // node is sent; then every held node is let go (`late`: only once the chain has ended).
  const cases = [
    {
      name: 'Stop ends the chain; a chain started afterwards does not undo it',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
        ['X', 'Y'],
      ],
      hold: ['B'],
      meanwhile: (c) => {
        c.runs.stopAll()
        return c.chain('X')
      },
      sent: ['A', 'B', 'X', 'Y'],
      ends: [
        { id: 'X', failed: 0, notRun: 0, stopped: false },
        { id: 'A', failed: 0, notRun: 0, stopped: true },
      ],
    },
    {
      name: 'Stop ends every chain running, each before its next node',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
        ['X', 'Y'],
        ['Y', 'Z'],
      ],
      hold: ['B', 'Y'],
      meanwhile: async (c) => {
        c.chain('X')
        await c.whenSent('Y')
        c.runs.stopAll()
      },
      sent: ['A', 'B', 'X', 'Y'],
      ends: [
        { id: 'A', failed: 0, notRun: 0, stopped: true },
        { id: 'X', failed: 0, notRun: 0, stopped: true },
      ],
    },
    {
      name: 'Stop holds for a chain whose start node was deleted',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
      ],
      hold: ['B'],
      meanwhile: (c) => {
        c.nodes.splice(
          c.nodes.findIndex((node) => node.id === 'A'),
          1,
        )
        c.edgeList.splice(0, 1)
        c.runs.stopAll()
      },
      sent: ['A', 'B'],
      ends: [{ id: 'A', failed: 0, notRun: 0, stopped: true }],
    },
    {
      name: 'Execute Chain on a node whose chain runs does nothing',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
      ],
      hold: ['B'],
      meanwhile: (c) => {
        expect(c.chain('A')).toBeNull()
        expect(c.runs.live()).toBe(1)
      },
      sent: ['A', 'B', 'C'],
      ends: [{ id: 'A', failed: 0, notRun: 0, stopped: false }],
    },
    {
      name: 'a stopped chain no longer counts as running, but its node starts no second one',
      edges: [['A', 'B']],
      hold: ['A'],
      meanwhile: (c) => {
        c.runs.stopAll()
        expect(c.runs.live()).toBe(0)
        expect(c.chain('A')).toBeNull()
      },
      sent: ['A'],
      ends: [{ id: 'A', failed: 0, notRun: 0, stopped: true }],
    },
    {
      name: 'a node that last ran a chain of its own is sent once, and so is what is below it',
      edges: [
        ['A', 'B'],
        ['B', 'D'],
        ['D', 'E'],
      ],
      before: (c) => {
        for (const node of c.nodes) node.data.response = `old ${node.id}`
        c.processedOf('B').add('B')
      },
      sent: ['A', 'B', 'D', 'E'],
      ends: [{ id: 'A', failed: 0, notRun: 0, stopped: false }],
    },
    {
      name: 'a cycle below the start: both nodes of it are emptied and not run',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
        ['C', 'B'],
      ],
      sent: ['A'],
      ends: [{ id: 'A', failed: 0, notRun: 2, stopped: false }],
    },
    {
      name: 'an empty answer: what it feeds is not run',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
        ['C', 'D'],
      ],
      empty: ['B'],
      sent: ['A', 'B'],
      ends: [{ id: 'A', failed: 0, notRun: 2, stopped: false }],
    },
    {
      name: 'a node running on its own is not run by the chain, nor what is below it',
      edges: [
        ['A', 'N'],
        ['N', 'M'],
      ],
      // N is sent by its own Execute before the chain starts, and answers after it ended.
      hold: ['N'],
      before: (c) => c.execute('N'),
      late: true,
      sent: ['N', 'A'],
      ends: [{ id: 'A', failed: 0, notRun: 2, stopped: false }],
    },
    {
      name: 'a failure and what it left are both told',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
        ['A', 'D'],
      ],
      fail: ['B'],
      sent: ['A', 'B', 'D'],
      ends: [{ id: 'A', failed: 1, notRun: 1, stopped: false }],
    },
    {
      name: 'after Stop nothing is counted as not run',
      edges: [
        ['A', 'B'],
        ['B', 'C'],
        ['C', 'D'],
      ],
      hold: ['B'],
      meanwhile: (c) => c.runs.stopAll(),
      sent: ['A', 'B'],
      ends: [{ id: 'A', failed: 0, notRun: 0, stopped: true }],
    },
  ]
  test.each(cases)(
    '$name',
    async ({ edges: pairs, hold = [], before, meanwhile, late, ...want }) => {
      const c = chainedCanvas(pairs, { hold, empty: want.empty, fail: want.fail })
      before?.(c)
      const chain = c.chain(pairs[0][0])
      if (!late) {
        if (hold.length > 0) await c.whenSent(hold[0])
        await meanwhile?.(c)
        c.release()
      }
      await chain
      c.release()
      await new Promise((resolve) => setTimeout(resolve, 0))
      expect(c.sent).toEqual(want.sent)
      expect(c.ends).toEqual(want.ends)
    },
  )
})
