// What each Gemini model can answer with; a model that is not listed offers no choice.
export const GEMINI_CAPABILITIES = {
  'gemini-2.0-flash': ['text', 'image'],
  'gemini-2.0-flash-lite-preview-02-05': ['text'],
  'gemini-1.5-flash': ['text'],
  'gemini-1.5-flash-8b': ['text'],
  'gemini-1.5-pro': ['text'],
}

export const capabilitiesOf = (model) =>
  Object.hasOwn(GEMINI_CAPABILITIES, model) ? GEMINI_CAPABILITIES[model] : []

export const RESPONSE_TYPES = [
  { value: 'text', label: 'Text Response' },
  { value: 'image', label: 'Image Generation' },
]

// The first part of the first candidate that holds inline image data, as base64; null if none.
export function firstImageData(response) {
  const parts = response?.candidates?.[0]?.content?.parts ?? []
  const part = parts.find((p) => p?.inlineData?.mimeType?.startsWith('image/'))
  return part ? part.inlineData.data : null
}
