import { describe, expect, test, vi } from 'vitest'
import {
  buildContext,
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
