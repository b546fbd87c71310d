import { ref } from 'vue'
import { invoke } from '../host/invoke.js'
import { messageOf } from '../utils/errorText.js'

export const DEFAULT_OLLAMA_ADDRESS = 'http://localhost:11434'
export const NOT_AVAILABLE_TEXT = 'Ollama is not available. Please ensure it is running.'
const NOT_RUNNING_TEXT = 'Ollama is not available. Please ensure Ollama is running.'

const POLL_PERIOD_MS = 1000
const POLL_MAX_PERIOD_MS = 30000

// One service state for the whole page: the frame's banner and every Ollama node read it.
const isOllamaAvailable = ref(false)
const isInitialized = ref(false)
const availableModels = ref([])
const initializationError = ref(null)
const statusCheckInProgress = ref(false)
let pollTimer = null
let pollAttempts = 0

export { messageOf }

export function asError(failure) {
  return failure instanceof Error ? failure : new Error(messageOf(failure))
}

// The server could not be reached: the HTTP client's texts for a request that got no answer
// (refused, no route, name not found, timed out) begin with "error sending request", and
// others name the connection or the network.
export const namesConnectionLoss = (failure) => {
  const message = messageOf(failure)
  return (
    message.includes('error sending request') ||
    message.includes('connection') ||
    message.includes('network')
  )
}

export function getOllamaAddress() {
  try {
    const settings = JSON.parse(localStorage.getItem('settings') ?? '{}')
    return settings.ollamaAddress || DEFAULT_OLLAMA_ADDRESS
  } catch (error) {
    console.error('Error reading Ollama address:', error)
    return DEFAULT_OLLAMA_ADDRESS
  }
}

async function checkOllamaStatus() {
  if (statusCheckInProgress.value) {
    console.log('Status check already in progress')
    return isOllamaAvailable.value
  }
  try {
    statusCheckInProgress.value = true
    const reply = await invoke('check_ollama', { address: getOllamaAddress() })
    isOllamaAvailable.value = reply === 'available'
    if (isOllamaAvailable.value) {
      initializationError.value = null
      await refreshModels()
    } else {
      initializationError.value = NOT_AVAILABLE_TEXT
    }
    return isOllamaAvailable.value
  } catch (error) {
    console.error('Failed to check Ollama status:', error)
    isOllamaAvailable.value = false
    initializationError.value = messageOf(error)
    return false
  } finally {
    statusCheckInProgress.value = false
  }
}

async function refreshModels() {
  try {
    if (!isOllamaAvailable.value && !(await checkOllamaStatus())) {
      console.log('Ollama not available, skipping model refresh')
      return []
    }
    const reply = await invoke('list_ollama_models', { address: getOllamaAddress() })
    availableModels.value = reply.map((model) => ({ name: model.name }))
    return availableModels.value
  } catch (error) {
    console.error('Failed to refresh Ollama models:', error)
    initializationError.value = messageOf(error)
    availableModels.value = []
    if (namesConnectionLoss(error)) isOllamaAvailable.value = false
    return []
  }
}

async function generateText(model, prompt) {
  if (!isOllamaAvailable.value && !(await checkOllamaStatus())) {
    throw new Error(NOT_RUNNING_TEXT)
  }
  try {
    const reply = await invoke('generate_ollama_text', {
      address: getOllamaAddress(),
      model,
      prompt,
    })
    return { text: reply.text, details: reply.details }
  } catch (error) {
    console.error('Failed to generate text with Ollama:', error)
    if (namesConnectionLoss(error)) isOllamaAvailable.value = false
    throw asError(error)
  }
}

async function initialize() {
  try {
    if (isInitialized.value && isOllamaAvailable.value) return true
    const available = await checkOllamaStatus()
    if (available) {
      await refreshModels()
    } else {
      console.log('Ollama is not available, starting periodic checks')
      startStatusPolling()
    }
    isInitialized.value = true
    return available
  } catch (error) {
    initializationError.value = messageOf(error)
    isInitialized.value = true
    startStatusPolling()
    return false
  }
}

function stopStatusPolling() {
  clearInterval(pollTimer)
  pollTimer = null
  pollAttempts = 0
}

function schedulePoll(period) {
  clearInterval(pollTimer)
  pollTimer = setInterval(pollTick, period)
}

// Backs off while no server answers: 1000 × 1.5^n ms after the n-th failed check, at most 30 s.
async function pollTick() {
  if (isOllamaAvailable.value || statusCheckInProgress.value) return
  if (await checkOllamaStatus()) {
    console.log('Ollama became available, clearing check interval')
    stopStatusPolling()
    return
  }
  pollAttempts += 1
  schedulePoll(Math.floor(Math.min(POLL_PERIOD_MS * 1.5 ** pollAttempts, POLL_MAX_PERIOD_MS)))
}

function startStatusPolling() {
  schedulePoll(POLL_PERIOD_MS)
}

export function useOllama() {
  startStatusPolling()
  return {
    isOllamaAvailable,
    isInitialized,
    availableModels,
    initializationError,
    initialize,
    refreshModels,
    generateText,
    checkOllamaStatus,
  }
}

initialize().catch((error) => {
  console.error('Failed to initialize Ollama:', error)
  initializationError.value = messageOf(error)
  startStatusPolling()
})
window.addEventListener('unload', stopStatusPolling)
