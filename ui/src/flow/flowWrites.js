// The one place that knows each flow's newest document, and the one order in which the writes
// of a flow land. A flow's saves, renames and deletes go out one at a time, in the order they
// were asked for; what is asked while one is in flight waits, merged into one write: the newest
// document under the newest name. So an older document never lands after a newer one, and a
// rename never writes an older document over a newer one.
//
// A document the database refused stays owed until a write of it (or of a newer one) lands; it
// is sent again at the next write of its flow, on a timer, and when the page asks for every
// write to land (leaving the page, closing the window). A refusal that no retry can change (the
// arguments themselves refused) is told as any other, and the document is not owed. A delete drops every waiting and owed
// document of its flow, and nothing of that flow is sent after it. Reading a flow answers the
// newest document the page holds (waiting, in flight or owed) before the stored row.

// A document the database refused is sent again this long after the refusal, on every page.
export const SAVE_RETRY_MS = 3000

// What a write resolves to when a delete of its flow came first.
export const DROPPED = 'dropped'

// The refusal of a rename or a read of a flow that is gone or going.
export const GONE = 'the flow is no longer stored'

// A document given as a function is built only when it is sent (or read): changes made while a
// write is in flight then cost one document, not one each.
const built = (document) => (typeof document === 'function' ? document() : document)

// What the stored row would hold once the document is written.
const asStored = (document) => JSON.parse(JSON.stringify(document))

/**
 * `send(id, name, document)` stores a flow whole, `remove(id)` deletes it and `load(id)` reads
 * the stored flow ({ id, name, data } with `data` parsed, or null); each returns a promise and
 * rejects with the database's text. `lasting(failure)`: whether a refusal of `send` would come
 * again for the same document and name. `owedChanged()` is called (once per turn) after the
 * documents owed, or their refusals, have changed.
 */
export function createFlowWrites({
  send,
  remove,
  load,
  retryMs = SAVE_RETRY_MS,
  lasting = () => false,
  owedChanged = () => {},
}) {
  // id → { running, inFlight, next, restore }: the write going out and the one waiting.
  const lanes = new Map()
  // id → { name, document, failure }: a refused document, newer than the stored one.
  const owed = new Map()
  const deleting = new Map()
  const deleted = new Set()
  // Whoever holds changes not yet handed over (an open canvas's pending keys).
  const writers = new Set()
  // Whoever tells the person how a retry went: the last one registered.
  const reporters = []
  let idleWaiters = []
  let timer = null

  const gone = (id) => deleted.has(id) || deleting.has(id)
  // How many writes of each flow have been asked for: a copy read when the count was the same
  // is still the newest.
  const asked = new Map()
  const ask = (id) => asked.set(id, (asked.get(id) ?? 0) + 1)

  function laneOf(id) {
    let lane = lanes.get(id)
    if (!lane) {
      lane = { running: false, inFlight: null, next: null, restore: null }
      lanes.set(id, lane)
    }
    return lane
  }

  function settle(op, outcome, value) {
    for (const waiter of op.waiters) waiter[outcome](value)
  }

  let changeTold = false
  function changed() {
    if (changeTold) return
    changeTold = true
    queueMicrotask(() => {
      changeTold = false
      owedChanged()
    })
  }

  function forgive(id) {
    if (owed.delete(id)) changed()
  }

  // Owed last goes last, so that the newest refusal is the one told.
  function owe(id, kept) {
    owed.delete(id)
    owed.set(id, kept)
    changed()
    if (timer !== null) return
    timer = setTimeout(() => {
      timer = null
      report(retry())
    }, retryMs)
  }

  function report(attempts) {
    const reporter = reporters.at(-1)
    for (const attempt of attempts) {
      if (reporter) reporter(attempt)
      else attempt.catch((failure) => console.error('Save failed again:', failure))
    }
  }

  async function runWrite(id, lane, op) {
    const debt = owed.get(id)
    let document = built(op.document)
    op.document = document
    // The name the document itself was saved under; a rename merged into the write is not
    // kept when the write is refused, since the person is told and tries again.
    let documentName = op.documentName
    if (document === undefined && debt) {
      document = debt.document
      documentName = debt.name
    }
    try {
      if (document === undefined) {
        // A rename alone writes the stored document again under the new name.
        const stored = await load(id)
        if (!stored) throw GONE
        document = stored.data
      }
      await send(id, op.name, document)
      forgive(id)
      if (deleting.has(id) && !lane.restore.pinned) lane.restore.kept = null
      settle(op, 'resolve')
    } catch (failure) {
      if (documentName !== undefined && op.name === documentName && lasting(failure)) {
        // Sent again it would be refused again: what it replaced is older still.
        forgive(id)
        if (deleting.has(id) && !lane.restore.pinned) lane.restore.kept = null
      } else if (documentName !== undefined) {
        const kept = { name: documentName, document, failure }
        if (!deleting.has(id)) owe(id, kept)
        else if (!lane.restore.pinned) lane.restore.kept = kept
      }
      settle(op, 'reject', failure)
    }
  }

  async function runDelete(id, lane, op) {
    try {
      await remove(id)
      deleted.add(id)
      settle(op, 'resolve')
    } catch (failure) {
      // The flow is still stored: the newest document it had is owed again.
      const { kept } = lane.restore
      if (kept) owe(id, { name: kept.name, document: kept.document, failure })
      settle(op, 'reject', failure)
    } finally {
      deleting.delete(id)
      lane.restore = null
    }
  }

  async function drain(id, lane) {
    lane.running = true
    while (lane.next) {
      const op = lane.next
      lane.next = null
      lane.inFlight = op
      if (op.delete) await runDelete(id, lane, op)
      else await runWrite(id, lane, op)
      lane.inFlight = null
    }
    lane.running = false
    lanes.delete(id)
    if (lanes.size === 0) {
      const waiting = idleWaiters
      idleWaiters = []
      for (const resolve of waiting) resolve()
    }
  }

  function enqueue(id, merge) {
    const lane = laneOf(id)
    return new Promise((resolve, reject) => {
      lane.next ??= { waiters: [] }
      merge(lane.next)
      lane.next.waiters.push({ resolve, reject })
      if (!lane.running) drain(id, lane)
    })
  }

  /** Resolves once a document at least as new as this one is stored; rejects when refused. */
  function save(id, name, document) {
    if (gone(id)) return Promise.resolve(DROPPED)
    ask(id)
    return enqueue(id, (write) => {
      write.name = name
      write.document = document
      write.documentName = name
    })
  }

  /**
   * Stores `change(document)` in the flow's one order, `document` being the flow's newest one
   * when the write is sent: the one waiting, else the one in flight or owed, else the stored
   * row. For what reaches a flow that no page holds: an answer that arrives after its editor
   * closed. `change` answers a new document and may be asked more than once.
   */
  async function update(id, change) {
    if (gone(id)) return DROPPED
    ask(id)
    const held = () => {
      const lane = lanes.get(id)
      return (
        lane?.next?.document !== undefined || lane?.inFlight?.document !== undefined || owed.has(id)
      )
    }
    const row = held() ? null : await load(id)
    if (gone(id) || (!row && !held())) return DROPPED
    return enqueue(id, (write) => {
      const waiting = write.document
      const inFlight = lanes.get(id)?.inFlight
      const earlier = inFlight?.document ?? owed.get(id)?.document ?? row?.data
      const storedName = inFlight?.documentName ?? owed.get(id)?.name ?? row?.name
      write.name ??= inFlight?.name ?? storedName
      // Refused, the change stays owed under the name its document was saved under.
      write.documentName ??= storedName ?? write.name
      // A write refused before this one is sent is the newest one before it.
      write.document = () =>
        change(waiting !== undefined ? built(waiting) : (owed.get(id)?.document ?? earlier))
    })
  }

  /** Stores the flow's newest document under the new name. */
  function rename(id, name) {
    if (gone(id)) return Promise.reject(GONE)
    ask(id)
    return enqueue(id, (write) => {
      write.name = name
    })
  }

  /** Deletes the flow after the write in flight; what waits or is owed is dropped. */
  function removeFlow(id) {
    if (deleted.has(id)) return Promise.resolve()
    if (deleting.has(id)) return deleting.get(id)
    ask(id)
    const lane = laneOf(id)
    const waiting = lane.next
    // Kept aside in case the delete is refused: the newest document not yet stored. One still
    // in flight decides it when it settles, unless a newer one was waiting behind it.
    const pinned = waiting?.document !== undefined
    const kept = pinned
      ? { name: waiting.documentName, document: built(waiting.document) }
      : (owed.get(id) ?? null)
    lane.restore = { pinned, kept }
    forgive(id)
    if (waiting) settle(waiting, 'resolve', DROPPED)
    const removal = new Promise((resolve, reject) => {
      lane.next = { delete: true, waiters: [{ resolve, reject }] }
    })
    deleting.set(id, removal)
    if (!lane.running) drain(id, lane)
    return removal
  }

  /**
   * The newest document the page holds of the flow and the newest name, or undefined when
   * only the stored row knows them: { name, document, owed } ({ name } after a rename alone).
   */
  function newest(id) {
    if (gone(id)) return undefined
    const lane = lanes.get(id)
    const debt = owed.get(id)
    const writes = [lane?.next, lane?.inFlight].filter((op) => op && !op.delete)
    if (lane?.next?.document !== undefined) lane.next.document = built(lane.next.document)
    const name = writes.find((op) => op.name !== undefined)?.name ?? debt?.name
    const carrying = writes.find((op) => op.document !== undefined)
    if (carrying) return { name, document: carrying.document, owed: false }
    if (debt) return { name, document: debt.document, owed: true }
    return name === undefined ? undefined : { name }
  }

  /** The flow as the page knows it newest ({ id, name, data }), or null when it is not stored. */
  async function read(id) {
    if (gone(id)) return null
    const known = newest(id)
    if (known?.document !== undefined) {
      return { id, name: known.name, data: asStored(known.document) }
    }
    const stored = await load(id)
    if (gone(id)) return null
    const name = newest(id)?.name
    return stored && name !== undefined ? { ...stored, name } : stored
  }

  // Builds a waiting document now, for a caller whose state is about to change under it.
  function seal(id) {
    const next = lanes.get(id)?.next
    if (next && typeof next.document === 'function') next.document = next.document()
  }

  // Resolves once no write of any flow is in flight or waiting.
  function idle() {
    if (lanes.size === 0) return Promise.resolve()
    return new Promise((resolve) => idleWaiters.push(resolve))
  }

  // Sends every owed document again whose flow has no write in flight or waiting: that write
  // carries the same document or a newer one. Answers one promise per document sent.
  function retry() {
    const attempts = []
    for (const [id, debt] of owed) {
      if (!lanes.has(id)) attempts.push(save(id, debt.name, debt.document))
    }
    return attempts
  }

  /**
   * Hands over every writer's pending changes, sends every owed document again and resolves,
   * once all of that has landed or been refused, to whether nothing is owed any more.
   */
  async function flushAll() {
    for (const flush of [...writers]) flush()
    report(retry())
    await idle()
    return owed.size === 0
  }

  // The newest document of the flow already built: a waiting one still to be built is passed by.
  function newestBuilt(id) {
    const lane = lanes.get(id)
    const writes = [lane?.next, lane?.inFlight].filter((op) => op && !op.delete)
    return writes.find((op) => op.document !== undefined && typeof op.document !== 'function')
      ?.document
  }

  /**
   * What the database still lacks, oldest refusal first: { id, name, document, failure } for
   * each flow that owes a document, with the newest document the page holds of it (one written
   * after the refusal may not land). `build: false`: no waiting document is built for it, the
   * newest one built is taken.
   */
  function owedDocuments({ build = true } = {}) {
    return [...owed].map(([id, debt]) => ({
      id,
      name: debt.name,
      document: (build ? newest(id)?.document : newestBuilt(id)) ?? debt.document,
      failure: debt.failure,
    }))
  }

  /**
   * Owes documents handed over from an earlier page (a reload): each is sent again on the timer.
   * A flow the page already writes or owes keeps its own, newer document.
   */
  function adopt(debts) {
    for (const { id, name, document, failure } of debts) {
      if (gone(id) || owed.has(id) || lanes.has(id)) continue
      ask(id)
      owe(id, { name, document, failure })
    }
  }

  return {
    save,
    update,
    rename,
    owedDocuments,
    adopt,
    remove: removeFlow,
    read,
    newest,
    seal,
    idle,
    retry,
    flushAll,
    /** `flush()` hands over pending changes; answers the function that unregisters it. */
    addWriter(flush) {
      writers.add(flush)
      return () => writers.delete(flush)
    },
    /** `tell(attempt)` is given each retry the timer or a flush sends, while it is the last. */
    reportTo(tell) {
      reporters.push(tell)
      return () => {
        const at = reporters.lastIndexOf(tell)
        if (at !== -1) reporters.splice(at, 1)
      }
    },
    /** Grows with every write of the flow asked for: equal counts mean nothing was written. */
    asked: (id) => asked.get(id) ?? 0,
    busy: (id) => lanes.has(id),
    owes: (id) => owed.has(id),
    owesAny: () => owed.size > 0,
    // The refusal of the document owed last, while any is owed.
    lastFailure: () => [...owed.values()].at(-1)?.failure,
  }
}
