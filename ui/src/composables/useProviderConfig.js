import { ref } from 'vue'

export const STORAGE_KEY = 'llm-provider-config'

const models = (names, off = []) => names.map((name) => ({ name, enabled: !off.includes(name) }))

// Built-in table of the cloud providers; Ollama's models come from its server instead.
export const DEFAULT_PROVIDER_CONFIG = {
  providers: {
    openai: {
      name: 'OpenAI',
      enabled: true,
      requiresApiKey: true,
      models: models([
        'gpt-4o-mini',
        'gpt-4o',
        'gpt-4.1-2025-04-14',
        'gpt-4.1-nano-2025-04-14',
        'dall-e-3',
        'gpt-image-1',
      ]),
    },
    anthropic: {
      name: 'Anthropic',
      enabled: true,
      requiresApiKey: true,
      models: models([
        'claude-3-7-sonnet-latest',
        'claude-3-5-haiku-20241022',
        'claude-3-5-sonnet-20241022',
        'claude-3-5-sonnet-20240620',
      ]),
    },
    perplexity: {
      name: 'Perplexity',
      enabled: true,
      requiresApiKey: true,
      models: models(
        ['sonar-reasoning-pro', 'sonar-reasoning', 'sonar-pro', 'sonar', 'r1-1776'],
        ['sonar-reasoning-pro', 'sonar-reasoning'],
      ),
    },
    deepseek: {
      name: 'Deepseek ',
      enabled: false,
      requiresApiKey: true,
      models: models(['deepseek-chat', 'deepseek-reasoner']),
    },
    gemini: {
      name: 'Google Gemini',
      enabled: true,
      requiresApiKey: true,
      models: models([
        'gemini-2.0-flash',
        'gemini-2.0-flash-lite-preview-02-05',
        'gemini-2.5-flash-preview-04-17',
        'gemini-2.0-flash-lite',
        'gemini-1.5-flash',
        'gemini-1.5-flash-8b',
        'gemini-1.5-pro',
      ]),
    },
  },
}

const IMAGE_MODELS = ['dall-e-3', 'gpt-image-1']

/** A provider id the page knows: Ollama or an id of the built-in table. */
export const isKnownProvider = (id) =>
  id === 'ollama' ||
  (typeof id === 'string' && Object.hasOwn(DEFAULT_PROVIDER_CONFIG.providers, id))

// A fresh copy each time, so no caller's change can reach the built-in table or another caller.
const builtInTable = () => structuredClone(DEFAULT_PROVIDER_CONFIG)

// Every caller gets its own copy, so loading the stored table in one place (the Settings
// page) or changing it there leaves the table of every other caller at the built-in one.
export function useProviderConfig() {
  const config = ref(builtInTable())
  const isLoading = ref(true)

  async function loadConfig() {
    try {
      const stored = localStorage.getItem(STORAGE_KEY)
      if (stored !== null) {
        const parsed = JSON.parse(stored)
        // Stored entries replace built-in ones whole; unknown ids follow in stored order.
        config.value = { providers: { ...builtInTable().providers, ...parsed.providers } }
      } else {
        config.value = builtInTable()
        saveConfig()
      }
    } catch (error) {
      console.error('Error loading provider config:', error)
      console.log('Falling back to default config')
      config.value = builtInTable()
    }
  }

  function saveConfig() {
    if (!config.value) {
      console.warn('Attempting to save null config, using default instead')
      config.value = builtInTable()
    }
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(config.value))
    } catch (error) {
      console.error('Error saving provider config:', error)
    }
  }

  function getEnabledProviders() {
    const providers = config.value?.providers
    if (!providers) return []
    return Object.entries(providers)
      .filter(([id, entry]) => entry.enabled || id === 'ollama')
      .map(([id, entry]) => ({ id, ...entry }))
  }

  function getEnabledModels(providerId) {
    const providers = config.value?.providers
    // An id from a document names no member of the table object itself.
    const entry = providers && Object.hasOwn(providers, providerId) ? providers[providerId] : null
    if (!entry?.models) return []
    return entry.models.filter((model) => model.enabled).map((model) => ({ name: model.name }))
  }

  const isImageModel = (modelName) => IMAGE_MODELS.includes(modelName)

  function setLoading(value) {
    isLoading.value = value
  }

  return {
    config,
    isLoading,
    loadConfig,
    saveConfig,
    getEnabledProviders,
    getEnabledModels,
    isImageModel,
    setLoading,
  }
}
