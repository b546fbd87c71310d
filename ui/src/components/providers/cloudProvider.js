// What the four cloud interfaces share besides their look: the key read, the base address the
// host may replace, the timing and the error prefix.
import { invoke } from '../../host/invoke.js'
import { pageConfig } from '../../host/pageConfig.js'
import { IMAGE_ANSWER_PREFIX } from './contract.js'

// The libraries' own public addresses, written out so one table says what a stand-in replaces.
export const DEFAULT_BASE_URLS = {
  openai: 'https://api.openai.com/v1',
  anthropic: 'https://api.anthropic.com/v1',
  gemini: 'https://generativelanguage.googleapis.com',
  perplexity: 'https://api.perplexity.ai',
}

export const NO_MODEL_TEXT = 'No model selected. Please select a model first.'

export function cloudBaseUrl(providerId) {
  const configured = pageConfig().cloudBaseUrls?.[providerId]
  return typeof configured === 'string' && configured ? configured : DEFAULT_BASE_URLS[providerId]
}

// Read at every generation and never kept: the Settings page may change it at any time.
export async function readApiKey(setting, missingText) {
  let key
  try {
    key = await invoke('get_setting', { key: setting })
  } catch (failure) {
    throw new Error(failure instanceof Error ? failure.message : String(failure))
  }
  if (key === null || key === undefined || key === '') throw new Error(missingText)
  return String(key)
}

export function messageOf(failure) {
  if (failure instanceof Error) return failure.message
  if (typeof failure === 'string') return failure
  return failure?.message ?? String(failure)
}

// The provider's prefix goes on once, and a key that a service echoes back never reaches the
// error text.
export function prefixed(prefix, failure, key) {
  let message = messageOf(failure)
  if (key) message = message.split(key).join('[API key]')
  return new Error(message.startsWith(prefix) ? message : prefix + message)
}

export const imageAnswer = (base64) => IMAGE_ANSWER_PREFIX + 'data:image/png;base64,' + base64

export function startTimer() {
  const start = performance.now()
  return () => performance.now() - start
}
