// What the four cloud interfaces share besides their look: the key read, the base address the
// host may replace, the lazily loaded libraries, the bounds, the timing and the error prefix.
import { invoke } from '../../host/invoke.js'
import { pageConfig } from '../../host/pageConfig.js'
import { messageOf } from '../../utils/errorText.js'
import { IMAGE_ANSWER_PREFIX } from './contract.js'
import { generationBound } from './cloudBounds.js'
import { CLOUD_PROVIDERS } from './cloudProviderTable.js'

export { CLOUD_PROVIDERS, messageOf }

export const NO_MODEL_TEXT = 'No model selected. Please select a model first.'

const loadCloudLibraries = () => import('./cloudLibraries.js')

export function cloudBaseUrl(providerId) {
  const configured = pageConfig().cloudBaseUrls?.[providerId]
  return typeof configured === 'string' && configured
    ? configured
    : CLOUD_PROVIDERS[providerId].baseUrl
}

// Read at every generation and never kept: the Settings page may change it at any time.
async function readApiKey(setting, missingText) {
  let key
  try {
    key = await invoke('get_setting', { key: setting })
  } catch (failure) {
    throw new Error(messageOf(failure))
  }
  if (key === null || key === undefined || key === '') throw new Error(missingText)
  return String(key)
}

// The provider's prefix goes on once, and a key that a service echoes back never reaches the
// error text.
export function prefixed(prefix, failure, key) {
  let message = messageOf(failure)
  if (key) message = message.split(key).join('[API key]')
  return new Error(message.startsWith(prefix) ? message : prefix + message)
}

/**
 * One generation of a cloud provider: the key (read now), the model check, then `call` with
 * { key, model, baseURL, libraries, elapsed, signal, header, fetch } whose failures come out with
 * the provider's prefix. The call hands its libraries `signal` and `fetch` (or `header`, see
 * cloudBounds.js); it fails once the overall bound passes, or when a body stops arriving.
 */
export async function runGeneration(providerId, model, call) {
  const provider = CLOUD_PROVIDERS[providerId]
  let key
  try {
    key = await readApiKey(provider.keySetting, provider.missingKeyText)
    if (!model) throw new Error(NO_MODEL_TEXT)
  } catch (failure) {
    throw provider.prefixesChecks ? prefixed(provider.errorPrefix, failure, key) : failure
  }
  const bound = generationBound()
  const { signal, header, fetch } = bound
  try {
    return await bound.settle(
      (async () => {
        const libraries = await loadCloudLibraries()
        const start = performance.now()
        const elapsed = () => performance.now() - start
        const baseURL = cloudBaseUrl(providerId)
        return call({ key, model, baseURL, libraries, elapsed, signal, header, fetch })
      })(),
    )
  } catch (failure) {
    throw prefixed(provider.errorPrefix, bound.failureOf(failure), key)
  }
}

export const imageAnswer = (base64) => IMAGE_ANSWER_PREFIX + 'data:image/png;base64,' + base64
