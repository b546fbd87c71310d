// A saved prompt as the library lists it, made from the backend's row.

import { MODEL_CONFIG_DEFAULTS } from '../../flow/document.js'

export const PREVIEW_LENGTH = 100

// The sampling settings a prompt node starts from.
export { MODEL_CONFIG_DEFAULTS }

// One row whose settings are not JSON is listed with the defaults, so it cannot hide the rest.
function modelConfigOf(row) {
  try {
    return JSON.parse(row.model_config)
  } catch {
    console.warn(
      'PromptLibrary: Model settings are not JSON, using the defaults for prompt',
      row.id,
    )
    return { ...MODEL_CONFIG_DEFAULTS }
  }
}

export function libraryPromptOf(row) {
  return {
    id: row.id,
    name: row.name,
    prompt: row.prompt,
    modelProvider: row.model_provider,
    model: row.model,
    modelConfig: modelConfigOf(row),
  }
}

// Lengths are UTF-16 code units, as the page's strings count them.
export function promptPreview(text) {
  return text.length > PREVIEW_LENGTH ? text.slice(0, PREVIEW_LENGTH) + '...' : text
}
