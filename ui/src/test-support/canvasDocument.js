// The canvas documents of one test file, over the flows' writes of each test: every document a
// test opens goes through one flow store, and is closed and its writes landed after the test.
import { afterEach, beforeEach, vi } from 'vitest'
import { reactive, ref } from 'vue'
import { useVueFlow } from '@vue-flow/core'
import { createFlowWrites } from '../flow/flowWrites.js'
import { createRunningNodes } from '../flow/runningNodes.js'
import { newEdge } from '../flow/document.js'
import { createCanvasDocument } from '../composables/useCanvasDocument.js'

export const NOW = 1700000000000

let canvasId = 0

/**
 * Registers the set-up of each test and answers `openDocument`, `writes` (the writes of the
 * test running; a test may set its own) and `running` (the page's record of running nodes,
 * with what it last kept for the next page in `kept`).
 */
export function canvasDocuments() {
  const opened = []
  // Each write goes out through the store of the document opened last.
  const route = {}
  const harness = {
    writes: null,
    running: null,
    kept: [],
    openDocument,
  }

  beforeEach(() => {
    harness.writes = createFlowWrites({
      send: (id, name, document) => route.store.updateFlow(id, name, document),
    })
    harness.kept = []
    harness.running = createRunningNodes({
      entries: reactive(new Map()),
      keep: (list) => (harness.kept = list),
    })
    for (const level of ['log', 'warn', 'error'])
      vi.spyOn(console, level).mockImplementation(() => {})
  })

  afterEach(async () => {
    for (const document of opened.splice(0)) document.close()
    await harness.writes.flushAll()
    vi.useRealTimers()
  })

  // A document over a fresh canvas store. `send` stands for the host's save_flow: it gets the
  // document's JSON text and may hold the save open.
  function openDocument(stored, { send = async () => {}, flow = { id: 'f', name: 'Flow' } } = {}) {
    const canvas = useVueFlow({ id: `canvas-document-test-${++canvasId}` })
    const texts = []
    const toasts = []
    const store = {
      currentFlow: ref(flow),
      writes: harness.writes,
      running: harness.running,
      async updateFlow(id, name, document) {
        const text = JSON.stringify(document)
        texts.push(text)
        await send(text)
      },
    }
    route.store = store
    let clock = NOW
    const document = createCanvasDocument({
      canvas,
      store,
      toast: {
        showSuccess: (message) => toasts.push(message),
        showError: (message) => toasts.push(message),
      },
      now: () => clock,
    })
    document.open()
    opened.push(document)
    document.load({ ...flow, data: stored })
    return {
      canvas,
      document,
      texts,
      toasts,
      store,
      stored: () => JSON.parse(texts.at(-1)),
      tick: (ms) => (clock += ms),
    }
  }

  return harness
}

export const promptNode = (id, data = {}, extra = {}) => ({
  id,
  type: 'prompt',
  position: { x: 0, y: 0 },
  data,
  ...extra,
})

export const sourceNode = (id, data = {}, extra = {}) => ({
  id,
  type: 'source',
  position: { x: 0, y: 0 },
  data,
  ...extra,
})

export const edge = (source, target, extra = {}) => ({ ...newEdge(source, target), ...extra })
