import { describe, expect, test, vi } from 'vitest'
import { deferred } from '../test-support/fakeHost.js'
import { createFlowWrites } from '../flow/flowWrites.js'
import { canvasDocuments, edge, promptNode } from '../test-support/canvasDocument.js'

const docs = canvasDocuments()
const { openDocument } = docs

test('a failed run stores its error answer without the toast of a finished run', async () => {
  const { document, toasts, stored } = openDocument([
    promptNode('a', { promptTemplate: 'p', modelProvider: 'ollama', selectedModel: 'm' }),
  ])
  document.attachProvider('a', () => ({
    api: { generate: async () => Promise.reject(new Error('model exploded')) },
    choice: 'ollama',
  }))
  await document.executePrompt('a')
  await docs.writes.flushAll()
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
    await docs.writes.flushAll()
    // Six answers 100 ms apart: one save on the way, one at the end.
    expect(texts).toHaveLength(2)
    expect(
      stored()
        .slice(0, 6)
        .map((node) => node.data.response),
    ).toEqual(ids.map((id) => `answer to prompt ${id}`))
    expect(toasts.filter((text) => text === 'Execution complete')).toHaveLength(6)
    // The save that follows the end tells only a failure.
    expect(toasts.at(-1)).toBe('Chain complete')
    expect(document.chainRunning.value).toBe(false)
  })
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
    docs.writes = createFlowWrites({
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
      await docs.writes.idle()
      await new Promise((resolve) => setTimeout(resolve, 0))
      await docs.writes.idle()
    }
    return { sent, release }
  }

  test('an answer after the editor closed is stored in the flow, nothing is told', async () => {
    const db = storedFlows()
    const elements = [ready('a', { response: 'old answer' })]
    const { document, toasts } = openDocument(elements)
    await docs.writes.save('f', 'Flow', elements)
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
    await docs.writes.save('f', 'Flow', elements)
    const { release } = heldProviders(first.document, ['a'])
    const run = first.document.executePrompt('a')
    first.document.close()
    const second = openDocument(elements)
    await release('a')
    await run
    expect(second.document.dataOf('a').response).toBe('answer to prompt a')
    second.document.setPromptText('b', 'typed later')
    second.document.leaveField()
    await docs.writes.idle()
    expect(db.answers()).toEqual({ a: 'answer to prompt a', b: '' })
    expect(db.rows.get('f').data[1].data.promptTemplate).toBe('typed later')
  })

  test('another flow loaded meanwhile: the answer goes to the flow the run began in', async () => {
    const db = storedFlows()
    const elements = [ready('a')]
    const { document } = openDocument(elements)
    await docs.writes.save('f', 'Flow', elements)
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
      await docs.writes.idle()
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

describe("a chain's end is told for its time", () => {
  test('a save of its answers still in flight at the end tells nothing when it lands', async () => {
    vi.useFakeTimers()
    const gate = deferred()
    const { document, toasts, texts } = openDocument(
      [
        promptNode('a', { promptTemplate: 'pa', modelProvider: 'ollama', selectedModel: 'm' }),
        promptNode('b', { promptTemplate: 'pb', modelProvider: 'ollama', selectedModel: 'm' }),
        edge('a', 'b'),
      ],
      { send: () => gate.promise },
    )
    const answers = { a: 100, b: 350 }
    for (const id of ['a', 'b']) {
      document.attachProvider(id, () => ({
        api: {
          generate: () =>
            new Promise((resolve) =>
              setTimeout(() => resolve({ text: `answer ${id}` }), answers[id]),
            ),
        },
        choice: 'ollama',
      }))
    }
    const chain = document.executeChain('a')
    // a's answer is saved 300 ms after it came, while b still runs; that save is held open.
    await vi.advanceTimersByTimeAsync(400)
    expect(texts).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(50)
    await chain
    expect(toasts.at(-1)).toBe('Chain complete')
    gate.resolve()
    await docs.writes.flushAll()
    expect(texts).toHaveLength(2)
    expect(toasts.at(-1)).toBe('Chain complete')
  })
})

describe('the record of running nodes', () => {
  const ready = (id, data = {}) =>
    promptNode(id, {
      promptTemplate: `prompt ${id}`,
      modelProvider: 'ollama',
      selectedModel: 'm',
      ...data,
    })

  // Each node answers (or fails, when `failing` names it) once `release(id)` is called.
  function heldAnswers(document, ids, failing = []) {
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
      gates.delete(id)
      await new Promise((resolve) => setTimeout(resolve, 0))
    }
    return { sent, release }
  }

  const A_RUNNING = [{ flow: 'f', node: 'a' }]

  test.each([
    { name: 'the save lands', refused: false, failing: [] },
    { name: 'the save is refused (the document is owed)', refused: true, failing: [] },
    { name: 'the run fails and its error text is saved', refused: false, failing: ['a'] },
  ])(
    'a run is kept from its start until the save holding its answer settles: $name',
    async ({ refused, failing }) => {
      const gate = deferred()
      const { document } = openDocument([ready('a')], {
        send: async () => {
          await gate.promise
          if (refused) throw 'database is locked'
        },
      })
      const { release } = heldAnswers(document, ['a'], failing)
      const run = document.executePrompt('a')
      expect(docs.kept).toEqual(A_RUNNING)
      await release('a')
      await run
      // Answered and drawn, not yet stored: the node no longer runs, the record still holds it.
      expect(document.isExecuting('a')).toBe(false)
      expect(docs.kept).toEqual(A_RUNNING)
      gate.resolve()
      await docs.writes.idle()
      await vi.waitFor(() => expect(docs.kept).toEqual([]))
      expect(docs.writes.owes('f')).toBe(refused)
    },
  )

  test('a chain left behind: the run going on is kept until the flow stores its answer', async () => {
    const rows = new Map()
    docs.writes = createFlowWrites({
      send: async (id, name, document) => rows.set(id, JSON.parse(JSON.stringify(document))),
      load: async (id) => (rows.has(id) ? { id, name: 'Flow', data: rows.get(id) } : null),
    })
    const elements = [ready('a'), ready('b'), ready('c'), edge('a', 'b'), edge('b', 'c')]
    const { document } = openDocument(elements)
    await docs.writes.save('f', 'Flow', elements)
    const { sent, release } = heldAnswers(document, ['a', 'b', 'c'])
    const chain = document.executeChain('a')
    await release('a')
    await vi.waitFor(() => expect(docs.kept).toEqual([{ flow: 'f', node: 'b' }]))
    document.close()
    await release('b')
    await chain
    await vi.waitFor(() => expect(docs.kept).toEqual([]))
    expect(sent).toEqual(['a', 'b'])
    expect(rows.get('f')[1].data.response).toBe('answer to prompt b')
  })

  test('the editor entered again shows a node whose answer is on its way as running, until it lands', async () => {
    const elements = [ready('a', { response: 'old answer' }), ready('b'), edge('a', 'b')]
    const first = openDocument(elements)
    const { release } = heldAnswers(first.document, ['a'])
    const run = first.document.executePrompt('a')
    first.document.close()

    const second = openDocument(elements)
    const again = heldAnswers(second.document, ['a', 'b'])
    expect(second.document.isExecuting('a')).toBe(true)
    expect(second.document.isAwaitingAnswer('a')).toBe(true)
    expect(second.document.canRun('a')).toBe(false)
    expect(await second.document.executePrompt('a')).toBe(false)
    await second.document.executeChain('a')
    expect(again.sent).toEqual([])
    expect(second.document.isExecuting('b')).toBe(false)
    // The same node of another flow does not run.
    const other = openDocument(elements, { flow: { id: 'g', name: 'Other' } })
    expect(other.document.isExecuting('a')).toBe(false)

    await release('a')
    await run
    expect(second.document.isExecuting('a')).toBe(false)
    expect(second.document.isAwaitingAnswer('a')).toBe(false)
    expect(second.document.dataOf('a').response).toBe('answer to prompt a')
    expect(second.document.canRun('a')).toBe(true)
    await docs.writes.idle()
    expect(docs.kept).toEqual([])
  })
})
