// What every provider component shares with the prompt node that mounts it.
//
// A provider component exposes `generate(prompt, context = '')`, which sends the context followed
// directly by the prompt and resolves to a ProviderResult, and `isAvailable`, a reactive flag.
//
// @typedef {object} ProviderResult
// @property {string} text     the answer; an image is IMAGE_ANSWER_PREFIX + a PNG data URL
// @property {boolean} isImage true only for image answers
// @property {object} details  what the provider reports (provider, model, timings, usage, ...)

export const PROVIDER_IDS = ['ollama', 'openai', 'anthropic', 'gemini', 'perplexity']

export const IMAGE_ANSWER_PREFIX = 'Generated Image:\n'

export const providerProps = {
  modelValue: { type: String, required: true },
  isExecuting: { type: Boolean, required: true },
}

export const providerEmits = ['update:modelValue']
