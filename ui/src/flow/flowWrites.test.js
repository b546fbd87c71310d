import { afterEach, describe, expect, test, vi } from 'vitest'
import { deferred } from '../test-support/fakeHost.js'
import { DROPPED, GONE, SAVE_RETRY_MS, createFlowWrites } from './flowWrites.js'

const NO_NAME = 'Flow name cannot be empty'

// A flows table as the database keeps it, with one flow "f" stored as "A d0". Reads go through
// while another program holds the write lock; writes are refused while `locked`. After `hold`
// the next writes wait until `release` (they land, unless locked) or `refuse`. A save without a
// name is refused for good, as the backend's argument check does.
function database(options = {}) {
  const rows = new Map([['f', { name: 'A', data: 'd0' }]])
  const db = { rows, locked: false, holding: false, gates: [], sent: [] }
  async function write(what, apply) {
    db.sent.push(what)
    if (what.startsWith('save  ')) throw NO_NAME
    if (db.holding) {
      const gate = deferred()
      db.gates.push(gate)
      if ((await gate.promise) === 'refuse') throw 'database is locked'
    }
    if (db.locked) throw 'database is locked'
    apply()
  }
  db.writes = createFlowWrites({
    send: (id, name, data) => write(`save ${name} ${data}`, () => rows.set(id, { name, data })),
    remove: (id) => write('delete', () => rows.delete(id)),
    load: async (id) => (rows.has(id) ? { id, ...rows.get(id) } : null),
    lasting: (failure) => failure === NO_NAME,
    ...options,
  })
  db.stored = () => (rows.has('f') ? `${rows.get('f').name} ${rows.get('f').data}` : null)
  db.open = (outcome) => {
    db.holding = false
    for (const gate of db.gates.splice(0)) gate.resolve(outcome)
  }
  return db
}

// Runs the steps on flow "f"; answers how each write asked for ended (once all have, unless
// `settled` is false).
async function play(db, steps, { settled = true } = {}) {
  const { writes } = db
  const ended = []
  const track = (promise) => {
    const at = ended.push('pending') - 1
    promise.then(
      (value) => (ended[at] = value === DROPPED ? 'dropped' : 'landed'),
      (failure) => (ended[at] = failure === GONE ? 'gone' : 'refused'),
    )
  }
  for (const step of steps) {
    const [word, ...rest] = step.split(' ')
    if (word === 'save') track(writes.save('f', rest[0], rest[1]))
    else if (word === 'rename') track(writes.rename('f', rest[0]))
    else if (word === 'delete') track(writes.remove('f'))
    else if (word === 'retry') writes.retry().forEach(track)
    else if (word === 'lock') db.locked = true
    else if (word === 'unlock') db.locked = false
    else if (word === 'hold') db.holding = true
    else if (word === 'release') db.open('land')
    else if (word === 'refuse') db.open('refuse')
    else if (word === 'settle') await writes.idle()
    else throw new Error(`no step ${step}`)
    await Promise.resolve()
  }
  if (settled) await writes.idle()
  return ended
}

describe('one order for the writes of a flow', () => {
  test.each([
    {
      name: 'saves while one is in flight go as one: the newest',
      steps: ['hold', 'save A d1', 'save A d2', 'save A d3', 'release'],
      sent: ['save A d1', 'save A d3'],
      ended: ['landed', 'landed', 'landed'],
      stored: 'A d3',
    },
    {
      name: 'a rename behind a save in flight writes that document under the new name',
      steps: ['hold', 'save A d1', 'rename B', 'release'],
      sent: ['save A d1', 'save B d1'],
      ended: ['landed', 'landed'],
      stored: 'B d1',
    },
    {
      name: 'a rename alone writes the stored document under the new name',
      steps: ['rename B'],
      sent: ['save B d0'],
      ended: ['landed'],
      stored: 'B d0',
    },
    {
      name: 'a save after a rename keeps the name it carries',
      steps: ['hold', 'rename B', 'save B d1', 'release'],
      sent: ['save B d0', 'save B d1'],
      ended: ['landed', 'landed'],
      stored: 'B d1',
    },
    {
      name: 'an owed document and a later rename both survive',
      steps: ['lock', 'save A d1', 'settle', 'unlock', 'rename B'],
      sent: ['save A d1', 'save B d1'],
      ended: ['refused', 'landed'],
      stored: 'B d1',
    },
    {
      name: 'a refused rename is not kept; the owed document it carried still is',
      steps: ['lock', 'save A d1', 'settle', 'rename B', 'settle', 'unlock', 'retry'],
      sent: ['save A d1', 'save B d1', 'save A d1'],
      ended: ['refused', 'refused', 'landed'],
      stored: 'A d1',
    },
    {
      name: 'a refused rename alone leaves nothing owed',
      steps: ['lock', 'rename B', 'settle', 'unlock', 'retry'],
      sent: ['save B d0'],
      ended: ['refused'],
      stored: 'A d0',
    },
    {
      name: 'a delete after an owed document: nothing lands after it',
      steps: ['lock', 'save A d1', 'settle', 'unlock', 'delete', 'retry', 'save A d2'],
      sent: ['save A d1', 'delete'],
      ended: ['refused', 'landed', 'dropped'],
      stored: null,
    },
    {
      name: 'a delete drops the save waiting behind the one in flight',
      steps: ['hold', 'save A d1', 'save A d2', 'delete', 'release'],
      sent: ['save A d1', 'delete'],
      ended: ['landed', 'dropped', 'landed'],
      stored: null,
    },
    {
      name: 'a delete while a save is in flight lands after it, and a refused one is not owed',
      steps: ['hold', 'save A d1', 'delete', 'refuse', 'retry'],
      sent: ['save A d1', 'delete'],
      ended: ['refused', 'landed'],
      stored: null,
    },
    {
      name: 'a rename after a delete is refused and sends nothing',
      steps: ['hold', 'delete', 'rename B', 'release'],
      sent: ['delete'],
      ended: ['landed', 'gone'],
      stored: null,
    },
    {
      name: 'a refused delete keeps the newest document owed, and it lands later',
      steps: ['lock', 'save A d1', 'settle', 'delete', 'settle', 'unlock', 'retry'],
      sent: ['save A d1', 'delete', 'save A d1'],
      ended: ['refused', 'refused', 'landed'],
      stored: 'A d1',
    },
    {
      name: 'a refused delete keeps the save it dropped, newer than the one in flight',
      steps: [
        ...['hold', 'save A d1', 'save A d2', 'delete'],
        ...['lock', 'refuse', 'settle', 'unlock', 'retry'],
      ],
      sent: ['save A d1', 'delete', 'save A d2'],
      ended: ['refused', 'dropped', 'refused', 'landed'],
      stored: 'A d2',
    },
  ])('$name', async ({ steps, sent, ended, stored }) => {
    const db = database()
    expect(await play(db, steps)).toEqual(ended)
    expect(db.sent).toEqual(sent)
    expect(db.stored()).toBe(stored)
    expect(db.writes.owesAny()).toBe(false)
  })

  test('flows have lanes of their own; a refusal settles only the saves it carried', async () => {
    const gate = deferred()
    const sent = []
    const writes = createFlowWrites({
      send: async (id, name, doc) => {
        sent.push(`${id}:${doc}`)
        if (doc === 'a1') await gate.promise
        if (doc === 'a2') throw 'disk full'
      },
    })
    const a1 = writes.save('a', 'A', 'a1')
    const b1 = writes.save('b', 'B', 'b1')
    const a2 = writes.save('a', 'A', 'a2')
    await b1
    expect(sent).toEqual(['a:a1', 'b:b1'])
    gate.resolve()
    await expect(a1).resolves.toBeUndefined()
    await expect(a2).rejects.toBe('disk full')
    expect(writes.owes('a')).toBe(true)
    await expect(writes.save('a', 'A', 'a3')).resolves.toBeUndefined()
    expect(writes.owes('a')).toBe(false)
    expect(sent).toEqual(['a:a1', 'b:b1', 'a:a2', 'a:a3'])
  })

  test('a refused document stays owed until it or a newer one lands; a flow with a write going is not sent again', async () => {
    let refuse = true
    const gate = deferred()
    const sent = []
    const writes = createFlowWrites({
      send: async (id, name, doc) => {
        sent.push(doc)
        if (doc === 'v3') await gate.promise
        if (refuse) throw 'database is locked'
      },
    })
    await expect(writes.save('flow', 'F', 'v1')).rejects.toBe('database is locked')
    expect(writes.owes('flow')).toBe(true)
    await expect(Promise.all(writes.retry())).rejects.toBe('database is locked')
    await expect(writes.save('flow', 'F', 'v2')).rejects.toBe('database is locked')
    await expect(Promise.all(writes.retry())).rejects.toBe('database is locked')
    refuse = false
    const v3 = writes.save('flow', 'F', 'v3')
    expect(writes.retry()).toEqual([])
    gate.resolve()
    await v3
    expect(writes.owes('flow')).toBe(false)
    expect(writes.retry()).toEqual([])
    expect(sent).toEqual(['v1', 'v1', 'v2', 'v2', 'v3'])
  })

  test('a document given as a function is built once, when it is sent', async () => {
    const db = database()
    let builds = 0
    const doc = (text) => () => (builds++, text)
    db.holding = true
    db.writes.save('f', 'A', doc('d1'))
    db.writes.save('f', 'A', doc('d2'))
    db.writes.save('f', 'A', doc('d3'))
    expect(builds).toBe(1)
    db.open('land')
    await db.writes.idle()
    expect(builds).toBe(2)
    expect(db.sent).toEqual(['save A d1', 'save A d3'])
  })
})

describe('a change to the newest document', () => {
  // "update x" appends "+x" to whatever document is the flow's newest when the write is sent.
  // Answers how each update ended.
  async function playWithUpdates(db, steps) {
    const ended = []
    for (const step of steps) {
      const [word, mark] = step.split(' ')
      if (word !== 'update') {
        await play(db, [step], { settled: false })
        continue
      }
      const at = ended.push('pending') - 1
      db.writes
        .update('f', (document) => `${document}+${mark}`)
        .then(
          (value) => (ended[at] = value === DROPPED ? 'dropped' : 'landed'),
          () => (ended[at] = 'refused'),
        )
      // The stored row is read before the change is queued.
      await new Promise((resolve) => setTimeout(resolve, 0))
    }
    await db.writes.idle()
    return ended
  }

  test.each([
    {
      name: 'nothing waits or is owed: the stored row, changed',
      steps: ['update x'],
      sent: ['save A d0+x'],
      stored: 'A d0+x',
    },
    {
      name: 'behind a save in flight: that document, changed, after it',
      steps: ['hold', 'save A d1', 'update x', 'release'],
      sent: ['save A d1', 'save A d1+x'],
      stored: 'A d1+x',
    },
    {
      name: 'with a save waiting: the waiting document, changed, as one write',
      steps: ['hold', 'save A d1', 'save A d2', 'update x', 'release'],
      sent: ['save A d1', 'save A d2+x'],
      stored: 'A d2+x',
    },
    {
      name: 'a refused document: the owed one, changed, which pays it',
      steps: ['lock', 'save A d1', 'settle', 'unlock', 'update x'],
      sent: ['save A d1', 'save A d1+x'],
      stored: 'A d1+x',
    },
    {
      name: 'the save in flight refused meanwhile: that document, changed',
      steps: ['hold', 'save A d1', 'update x', 'refuse'],
      sent: ['save A d1', 'save A d1+x'],
      stored: 'A d1+x',
    },
    {
      name: 'behind a rename in flight: the stored document under the new name',
      steps: ['hold', 'rename B', 'update x', 'release'],
      sent: ['save B d0', 'save B d0+x'],
      stored: 'B d0+x',
    },
    {
      name: 'two changes both land, in their order',
      steps: ['hold', 'save A d1', 'update x', 'update y', 'release'],
      sent: ['save A d1', 'save A d1+x+y'],
      stored: 'A d1+x+y',
    },
    {
      name: 'a deleted flow takes no change',
      steps: ['delete', 'update x'],
      sent: ['delete'],
      stored: null,
      updates: 'dropped',
    },
    {
      name: 'refused with a rename it carried: owed under the name its document had',
      steps: [
        ...['hold', 'save A d1', 'rename B', 'update x', 'lock', 'refuse', 'settle'],
        ...['unlock', 'retry'],
      ],
      sent: ['save A d1', 'save B d1+x', 'save A d1+x'],
      stored: 'A d1+x',
      updates: 'refused',
    },
  ])('$name', async ({ steps, sent, stored, updates = 'landed' }) => {
    const db = database()
    const ended = await playWithUpdates(db, steps)
    expect(ended.every((outcome) => outcome === updates)).toBe(true)
    expect(db.sent).toEqual(sent)
    expect(db.stored()).toBe(stored)
    expect(db.writes.owesAny()).toBe(false)
  })

  test('a page that reads the flow while the change waits sees it changed', async () => {
    const db = database()
    db.holding = true
    db.writes.save('f', 'A', 'd1')
    db.writes.update('f', (document) => `${document}+x`)
    await Promise.resolve()
    // The change is queued behind the save in flight, not yet sent.
    expect(db.sent).toEqual(['save A d1'])
    expect((await db.writes.read('f')).data).toBe('d1+x')
    db.open('land')
    await db.writes.idle()
    expect(db.stored()).toBe('A d1+x')
  })
})

describe('reading a flow asks the newest document first', () => {
  test.each([
    { name: 'nothing waits or is owed: the stored row', steps: [], read: ['A', 'd0'] },
    {
      name: 'a save in flight',
      steps: ['hold', 'save A d1'],
      read: ['A', 'd1'],
    },
    {
      name: 'a save waiting behind one in flight',
      steps: ['hold', 'save A d1', 'save A d2'],
      read: ['A', 'd2'],
    },
    {
      name: 'a refused save, still owed',
      steps: ['lock', 'save A d1', 'settle'],
      read: ['A', 'd1'],
    },
    {
      name: 'an owed save and a rename waiting',
      steps: ['lock', 'save A d1', 'settle', 'hold', 'rename B'],
      read: ['B', 'd1'],
    },
    {
      name: 'a rename alone in flight: the stored document under the new name',
      steps: ['hold', 'rename B'],
      read: ['B', 'd0'],
    },
    {
      name: 'an owed save that has landed since: the stored row',
      steps: ['lock', 'save A d1', 'settle', 'unlock', 'retry', 'settle'],
      read: ['A', 'd1'],
    },
    { name: 'a delete going', steps: ['hold', 'save A d1', 'delete'], read: null },
    { name: 'a delete landed', steps: ['delete'], read: null },
  ])('$name', async ({ steps, read }) => {
    const db = database()
    await play(db, steps, { settled: false })
    const flow = await db.writes.read('f')
    expect(flow && [flow.name, flow.data]).toEqual(read)
    db.open('land')
    await db.writes.idle()
  })

  test('the document read is a copy: changing it changes nothing owed', async () => {
    const db = database()
    db.locked = true
    await db.writes.save('f', 'A', [{ id: 'n', data: { text: 'typed' } }]).catch(() => {})
    const flow = await db.writes.read('f')
    flow.data[0].data.text = 'changed'
    expect(db.writes.newest('f')).toMatchObject({
      owed: true,
      document: [{ data: { text: 'typed' } }],
    })
  })
})

describe('an owed document is sent again', () => {
  afterEach(() => vi.useRealTimers())

  test('on the timer until it lands, one attempt at a time, told to the last reporter', async () => {
    vi.useFakeTimers()
    const db = database()
    const told = []
    const tellA = (attempt) =>
      attempt.then(
        () => told.push('A landed'),
        () => told.push('A refused'),
      )
    const tellB = (attempt) =>
      attempt.then(
        () => told.push('B landed'),
        () => told.push('B refused'),
      )
    db.writes.reportTo(tellA)
    const stopB = db.writes.reportTo(tellB)
    db.locked = true
    await db.writes.save('f', 'A', 'd1').catch(() => {})
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS - 1)
    expect(db.sent).toHaveLength(1)
    db.holding = true
    await vi.advanceTimersByTimeAsync(1)
    expect(db.sent).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 3)
    expect(db.sent).toHaveLength(2)
    db.open('refuse')
    await vi.advanceTimersByTimeAsync(0)
    expect(told).toEqual(['B refused'])
    stopB()
    db.locked = false
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(told).toEqual(['B refused', 'A landed'])
    expect(db.stored()).toBe('A d1')
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 3)
    expect(db.sent).toHaveLength(3)
  })

  test('flushAll hands over what writers hold, sends owed documents and says whether all landed', async () => {
    const db = database()
    db.locked = true
    await db.writes.save('f', 'A', 'd1').catch(() => {})
    const stop = db.writes.addWriter(() => db.writes.save('g', 'G', 'g1').catch(() => {}))
    expect(await db.writes.flushAll()).toBe(false)
    expect(db.sent).toEqual(['save A d1', 'save G g1', 'save A d1'])
    db.locked = false
    stop()
    expect(await db.writes.flushAll()).toBe(true)
    expect(db.sent.slice(3).sort()).toEqual(['save A d1', 'save G g1'])
    expect(db.writes.lastFailure()).toBeUndefined()
  })
})

describe('owed documents handed over to the next page', () => {
  afterEach(() => vi.useRealTimers())

  test('listed with their refusal, taken up by a fresh page and sent on its timer', async () => {
    vi.useFakeTimers()
    const before = database()
    before.locked = true
    await before.writes.save('f', 'A', 'd1').catch(() => {})
    const handed = JSON.parse(JSON.stringify(before.writes.owedDocuments()))
    expect(handed).toEqual([{ id: 'f', name: 'A', document: 'd1', failure: 'database is locked' }])

    const after = database()
    after.writes.adopt(handed)
    expect(after.writes.owes('f')).toBe(true)
    expect(after.writes.lastFailure()).toBe('database is locked')
    expect(await after.writes.read('f')).toEqual({ id: 'f', name: 'A', data: 'd1' })
    expect(after.sent).toEqual([])
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(after.stored()).toBe('A d1')
    expect(after.writes.owesAny()).toBe(false)
  })

  test.each([
    [
      'a newer document of the flow is already owed',
      async (db) => {
        db.locked = true
        await db.writes.save('f', 'A', 'd2').catch(() => {})
      },
    ],
    [
      'a newer document of the flow is being written',
      async (db) => {
        db.holding = true
        void db.writes.save('f', 'A', 'd2')
      },
    ],
  ])('not taken up when %s', async (_, earlier) => {
    const db = database()
    await earlier(db)
    db.writes.adopt([{ id: 'f', name: 'A', document: 'd1', failure: 'database is locked' }])
    db.locked = false
    db.open('land')
    expect(await db.writes.flushAll()).toBe(true)
    expect(db.stored()).toBe('A d2')
    expect(db.sent.filter((what) => what.endsWith('d1'))).toEqual([])
  })

  test('not taken up for a flow deleted meanwhile', async () => {
    const db = database()
    await db.writes.remove('f')
    db.writes.adopt([{ id: 'f', name: 'A', document: 'd1', failure: 'database is locked' }])
    expect(await db.writes.flushAll()).toBe(true)
    expect(db.sent).toEqual(['delete'])
  })
})

describe('a refusal that no retry can change', () => {
  afterEach(() => vi.useRealTimers())

  test('is told once and not sent again: the document is not owed', async () => {
    vi.useFakeTimers()
    const db = database()
    const told = []
    db.writes.reportTo((attempt) => attempt.catch((failure) => told.push(failure)))
    db.writes.adopt([{ id: 'f', name: '', document: 'd1', failure: 'database is locked' }])
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 5)
    expect(db.sent).toEqual(['save  d1'])
    expect(told).toEqual([NO_NAME])
    expect(db.writes.owesAny()).toBe(false)
    await expect(db.writes.save('f', '', 'd2')).rejects.toBe(NO_NAME)
    expect(await db.writes.flushAll()).toBe(true)
    expect(db.stored()).toBe('A d0')
  })

  test('a rename refused so keeps the owed document, which lands under its own name', async () => {
    vi.useFakeTimers()
    const db = database()
    db.locked = true
    await db.writes.save('f', 'A', 'd1').catch(() => {})
    db.locked = false
    await expect(db.writes.rename('f', '')).rejects.toBe(NO_NAME)
    expect(db.writes.owes('f')).toBe(true)
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(db.stored()).toBe('A d1')
  })
})

describe('what is owed is told as it changes', () => {
  test('once per turn, on each refusal and each landing; the list can be read without building a waiting document', async () => {
    let changes = 0
    const db = database({ owedChanged: () => (changes += 1) })
    db.locked = true
    await db.writes.save('f', 'A', 'd1').catch(() => {})
    await db.writes.save('g', 'G', 'g1').catch(() => {})
    expect(changes).toBe(2)
    db.writes.adopt([
      { id: 'h', name: 'H', document: 'h1', failure: 'x' },
      { id: 'i', name: 'I', document: 'i1', failure: 'x' },
    ])
    await Promise.resolve()
    expect(changes).toBe(3)

    db.holding = true
    void db.writes.save('f', 'A', 'd2').catch(() => {})
    let built = 0
    void db.writes.save('f', 'A', () => ((built += 1), 'd3')).catch(() => {})
    const listed = db.writes.owedDocuments({ build: false })
    expect(listed.find((debt) => debt.id === 'f').document).toBe('d2')
    expect(built).toBe(0)
    expect(db.writes.owedDocuments().find((debt) => debt.id === 'f').document).toBe('d3')

    db.locked = false
    db.open('land')
    expect(await db.writes.flushAll()).toBe(true)
    expect(changes).toBeGreaterThan(3)
    const settled = changes
    await Promise.resolve()
    expect(changes).toBe(settled)
  })
})
