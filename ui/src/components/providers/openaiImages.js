// The image sizes each OpenAI image model takes, and how the chosen size follows the model.
const SQUARE = { value: '1024x1024', label: '1:1 Square (1024x1024)' }

export const IMAGE_SIZES = {
  'dall-e-3': [
    SQUARE,
    { value: '1024x1792', label: '9:16 Portrait (1024x1792)' },
    { value: '1792x1024', label: '16:9 Landscape (1792x1024)' },
  ],
  'gpt-image-1': [
    SQUARE,
    { value: '1024x1536', label: '2:3 Portrait (1024x1536)' },
    { value: '1536x1024', label: '3:2 Landscape (1536x1024)' },
    { value: 'auto', label: 'Auto (Based on content)' },
  ],
}

const FALLBACK_SIZE = { 'dall-e-3': '1024x1024', 'gpt-image-1': '1024x1536' }

// The model name comes from the document: only the table's own entries count.
const sizesOf = (model) => (Object.hasOwn(IMAGE_SIZES, model) ? IMAGE_SIZES[model] : null)

export const imageSizesFor = (model) => sizesOf(model) ?? [SQUARE]

export function sizeAfterModelChange(model, size) {
  const sizes = sizesOf(model)
  if (!sizes) return '1024x1024'
  return sizes.some((entry) => entry.value === size) ? size : FALLBACK_SIZE[model]
}

export const ORGANIZATION_SETTINGS_URL = 'https://platform.openai.com/settings/organization/general'

export const VERIFICATION_MESSAGE =
  'OpenAI Account Verification Required: To use the gpt-image-1 model, you need to verify your OpenAI organization. ' +
  'Please go to ' +
  ORGANIZATION_SETTINGS_URL +
  " and click 'Verify Organization'. After verification, it may take up to 15 minutes for access to be granted."
