// The page's record of the prompt nodes it runs, by flow and node: from the moment a run is sent
// until its answer is stored (or its failure is). It outlives the editor that started the run,
// and it is kept in the window's session storage all along, so that the page that comes after
// this one (a reload, or the page's process ending) can tell which runs were cut short.

import { keepList, takeList } from './keptForReload.js'

export const RUNNING_KEY = 'cobalt-relay:running-nodes'

/**
 * `entries`: the Map the record is kept in (a reactive one where a page draws from it).
 * `keep(list)`: given [{ flow, node }] each time a run begins or ends.
 */
export function createRunningNodes({ entries = new Map(), keep = () => {} } = {}) {
  const list = () => [...entries.values()].map(({ flow, node }) => ({ flow, node }))

  return {
    /** A run of `node` in `flow` is sent: answers its token. */
    begin(flow, node) {
      const token = Symbol(node)
      entries.set(token, { flow, node, answered: false })
      keep(list())
      return token
    },
    /** Its answer has come: the node no longer waits, the answer is still to be stored. */
    answered(token) {
      const entry = entries.get(token)
      if (entry && !entry.answered) entries.set(token, { ...entry, answered: true })
    },
    /** Its answer is stored, or the run is given up. */
    end(token) {
      if (entries.delete(token)) keep(list())
    },
    /** Whether a run of that node is waiting for its answer. */
    waiting(flow, node) {
      for (const entry of entries.values()) {
        if (entry.flow === flow && entry.node === node && !entry.answered) return true
      }
      return false
    },
    list,
  }
}

/** Keeps the list for the next page, or forgets it when it is empty; false when refused. */
export const keepRunning = (storage, list) => keepList(storage, RUNNING_KEY, list, 'running nodes')

const isRun = (run) =>
  run !== null &&
  typeof run === 'object' &&
  typeof run.flow === 'string' &&
  typeof run.node === 'string'

/** Takes the list an earlier page kept, once: each node once, [] when there is none. */
export function takeRunning(storage) {
  const seen = new Map()
  for (const run of takeList(storage, RUNNING_KEY).filter(isRun))
    seen.set(JSON.stringify([run.flow, run.node]), run)
  return [...seen.values()].map(({ flow, node }) => ({ flow, node }))
}
