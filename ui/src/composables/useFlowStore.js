import { reactive, ref, toRaw } from 'vue'
import { invoke } from '../host/invoke.js'
import { onBeforeClose } from '../host/beforeClose.js'
import { createFlowWrites } from '../flow/flowWrites.js'
import { createDocumentWriter } from '../flow/document.js'
import { keepOwed, takeOwed } from '../flow/keptForReload.js'
import { createRunningNodes, keepRunning, takeRunning } from '../flow/runningNodes.js'
import { messageOf } from '../utils/errorText.js'

// Shared by every caller: the Sessions page, the canvas and the Settings page see one list and
// one current flow.
const flows = ref([])
const currentFlow = ref(null)
const chats = ref([])
const loading = ref(false)
const error = ref(null)
let handedOver = null

// Logs the rejection under the member's own prefix and passes it on unchanged.
async function traced(prefix, call) {
  try {
    return await call()
  } catch (failure) {
    console.error(prefix, failure)
    throw failure
  }
}

function errorDetails(failure) {
  return {
    name: failure?.name,
    message: failure?.message,
    stack: failure?.stack,
    cause: failure?.cause,
  }
}

function withParsedData(flow) {
  if (flow !== null && typeof flow.data === 'string' && flow.data !== '') {
    flow.data = JSON.parse(flow.data)
  }
  return flow
}

const documentText = createDocumentWriter()
const SEND_APART_LENGTH = 1 << 22
// A page that is not drawn (a hidden window) has no frames: its saves wait this long at most.
const FRAME_WAIT_MS = 100

function afterNextFrame() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS)
    if (typeof requestAnimationFrame !== 'function') return
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer)
        resolve()
      }),
    )
  })
}

// The backend's checks of a save's arguments (src/main/flow_commands.cpp, frame.cpp): the same
// document under the same name is refused again, whatever the database does meanwhile.
const LASTING_REFUSALS = [
  /^Flow ID cannot be empty$/,
  /^Flow name cannot be empty$/,
  /^Flow data cannot be empty$/,
  /^Invalid JSON data in flow: /,
  /^invalid args `[^`]*` for command `save_flow`: /,
  /^invalid args for command `save_flow`: /,
  /^command save_flow missing required key /,
]
export const lastingRefusal = (failure) =>
  typeof failure === 'string' && LASTING_REFUSALS.some((pattern) => pattern.test(failure))

// Every write to a stored flow goes through this one place, and every read of one asks it
// first: the canvas's saves, the Sessions page's renames and deletes, the close of the window.
const flowWrites = createFlowWrites({
  // The document is serialised once and travels as the call's raw text. A long one is sent in a
  // turn of its own once the page has drawn its next frame: encoding tens of MB for the call
  // holds the page about as long as writing them did, and the two together held it past a
  // second, with the change that caused the save not yet on screen.
  send: (id, name, data) =>
    traced('Error updating flow:', async () => {
      const text = documentText(data)
      if (text.length >= SEND_APART_LENGTH) await afterNextFrame()
      return invoke('save_flow', { id, name }, { key: 'data', text })
    }),
  remove: (id) => traced('Error deleting flow:', () => invoke('delete_flow', { id })),
  load: async (id) => withParsedData(await invoke('get_flow', { id })),
  lasting: lastingRefusal,
  // Kept outside the page's process from the moment it is owed: the process may end with no
  // word (a crash of the web view), and the page that comes back sends it again.
  owedChanged: () => keepForNextPage({ build: false }),
})

// The window's session storage outlives a reload of its page and the end of its process.
const sessionStore = () => (typeof window === 'undefined' ? null : window.sessionStorage)

// What was last handed over for each flow, by id: { document, failure }.
let handed = new Map()
// The list last kept, while the storage holds it.
let kept = null

// What the next page is given: the refusal travels as its text. A call of the same document cut
// off as the page goes fails with the web view's text, not the database's: the text handed over
// before stays.
function owedForNextPage(options) {
  const debts = flowWrites.owedDocuments(options).map((debt) => {
    const before = handed.get(debt.id)
    const failure = before?.document === debt.document ? before.failure : messageOf(debt.failure)
    return { ...debt, failure }
  })
  handed = new Map(debts.map(({ id, document, failure }) => [id, { document, failure }]))
  return debts
}

const sameDebts = (a, b) =>
  a.length === b.length &&
  a.every(
    (debt, at) =>
      debt.id === b[at].id &&
      debt.name === b[at].name &&
      debt.document === b[at].document &&
      debt.failure === b[at].failure,
  )

// A list the storage holds already is not written again: a document of megabytes is written
// once per change of what is owed, not once per retry.
function keepForNextPage(options) {
  const storage = sessionStore()
  if (!storage) return false
  const debts = owedForNextPage(options)
  if (kept !== null && sameDebts(kept, debts)) return true
  kept = keepOwed(storage, debts) ? debts : null
  return kept !== null
}

onBeforeClose(
  async () => {
    const stored = await flowWrites.flushAll()
    // An earlier hand-over is older than what has now landed.
    if (stored) keepForNextPage()
    return stored
  },
  () => keepForNextPage(),
)
// The list handed over is what is owed as the page goes, also after the hook has answered.
if (typeof window !== 'undefined') window.addEventListener('pagehide', () => keepForNextPage())

/** Owes again what the page before a reload could not store; answers how many documents. */
export function takeBackOwed() {
  const storage = sessionStore()
  const debts = storage ? takeOwed(storage) : []
  flowWrites.adopt(debts)
  return debts.length
}

// The page's record of the nodes it runs, which outlives the editor; the next page finds it in
// the session storage from the moment a run begins until its answer is stored.
const runningNodes = createRunningNodes({
  entries: reactive(new Map()),
  keep(list) {
    const storage = sessionStore()
    if (storage) keepRunning(storage, list)
  },
})

/** How many nodes the page before this one was running when it went: their runs are lost. */
export function takeInterruptedRuns() {
  const storage = sessionStore()
  return storage ? takeRunning(storage).length : 0
}

export function useFlowStore() {
  async function loadFlows() {
    return traced('Error loading flows:', async () => {
      console.log('loadFlows called')
      console.log('Invoking getAllFlowsMetadata command')
      const result = await invoke('get_all_flows_metadata')
      console.log('getAllFlowsMetadata result:', result)
      flows.value = result.map((flow) => ({
        id: flow.id,
        name: flow.name,
        updated_at: flow.updated_at,
        created_at: flow.created_at,
      }))
      return flows.value
    })
  }

  // The newest document: one still waiting or owed comes before the stored row.
  async function loadFullFlow(id) {
    return traced('Error loading full flow:', async () => {
      console.log('Loading full flow data for:', id)
      return flowWrites.read(id)
    })
  }

  async function getFlow(id) {
    return traced('Error getting flow:', () => flowWrites.read(id))
  }

  async function saveFlow(flow) {
    await traced('Error saving flow:', () =>
      invoke('save_flow', { id: flow.id, name: flow.name, data: JSON.stringify(flow.data) }),
    )
  }

  // Lands after every earlier write of the flow; a refused document stays owed.
  async function updateFlow(id, name, data) {
    await flowWrites.save(id, name, data)
  }

  // The flow's newest document under the new name.
  async function renameFlow(id, name) {
    await flowWrites.rename(id, name)
  }

  // Drops every waiting and owed document of the flow; nothing of it lands afterwards.
  async function deleteFlow(id) {
    await flowWrites.remove(id)
  }

  function setCurrentFlow(flow) {
    currentFlow.value = flow
  }

  // Open and Create hand the editor the flow they have just read or stored, so that it is not
  // read twice; the editor takes it only while no write of the flow was asked for since.
  function openFlow(flow) {
    currentFlow.value = flow
    handedOver = flow ? { flow, asked: flowWrites.asked(flow.id) } : null
  }

  /** The flow Open or Create handed over for `id`, once; undefined when it may be out of date. */
  function takeOpenedFlow(id) {
    const given = handedOver
    handedOver = null
    const fresh =
      given &&
      given.flow === toRaw(currentFlow.value) &&
      given.flow.id === id &&
      given.asked === flowWrites.asked(id)
    return fresh ? given.flow : undefined
  }

  async function saveChat(chat) {
    await traced('Error saving chat:', () =>
      invoke('save_chat', { id: chat.id, flowId: chat.flowId, messages: chat.messages }),
    )
  }

  async function getChat(id) {
    return traced('Error getting chat:', () => invoke('get_chat', { id }))
  }

  async function listChatsForFlow(flowId) {
    return traced('Error listing chats:', () => invoke('list_chats_for_flow', { flowId }))
  }

  async function deleteChat(id) {
    await traced('Error deleting chat:', () => invoke('delete_chat', { id }))
  }

  async function saveSetting(key, value) {
    console.log('Invoking save_setting command for key: ' + key)
    try {
      const result = await invoke('save_setting', { key, value })
      console.log('save_setting command for ' + key + ' completed successfully:', result)
      return result
    } catch (failure) {
      console.error('Error in save_setting command for key ' + key + ':', failure)
      console.error('Error details:', errorDetails(failure))
      throw failure
    }
  }

  // The value may be an API key: only whether one is present is ever logged.
  async function getSetting(key) {
    console.log('Invoking get_setting command for key: ' + key)
    try {
      const value = await invoke('get_setting', { key })
      console.log(
        'get_setting command for ' + key + ' completed successfully:',
        typeof value === 'string' && value !== ''
          ? 'Value present (not showing for security)'
          : 'No value found',
      )
      return value
    } catch (failure) {
      console.error('Error in get_setting command for key ' + key + ':', failure)
      console.error('Error details:', errorDetails(failure))
      throw failure
    }
  }

  async function getAllSettings() {
    console.log('Invoking get_all_settings command')
    try {
      const settings = await invoke('get_all_settings')
      console.log('get_all_settings completed successfully:', settings.length)
      return settings
    } catch (failure) {
      console.error('Error in get_all_settings command:', failure)
      console.error('Error details:', errorDetails(failure))
      throw failure
    }
  }

  return {
    writes: flowWrites,
    running: runningNodes,
    flows,
    currentFlow,
    chats,
    loading,
    error,
    loadFlows,
    loadFullFlow,
    getFlow,
    saveFlow,
    updateFlow,
    renameFlow,
    deleteFlow,
    setCurrentFlow,
    openFlow,
    takeOpenedFlow,
    saveChat,
    getChat,
    listChatsForFlow,
    deleteChat,
    saveSetting,
    getSetting,
    getAllSettings,
  }
}
