// The cloud providers in the order the Settings page shows their keys: what each one's key is
// stored as, its field on the Settings page, the texts of its interface and its public address.
// `checkedOnChoice`: the node reads the key as soon as the provider is chosen; Perplexity's key
// is read only when it generates.
export const CLOUD_PROVIDERS = {
  openai: {
    readyText: 'OpenAI is ready',
    keySetting: 'openai_api_key',
    missingKeyText: 'OpenAI API key not found. Please add your API key in Settings.',
    errorPrefix: 'OpenAI Error: ',
    baseUrl: 'https://api.openai.com/v1',
    checkedOnChoice: true,
    keyField: {
      label: 'OpenAI API Key',
      placeholder: 'sk-...',
      page: 'https://platform.openai.com/api-keys',
    },
  },
  anthropic: {
    readyText: 'Anthropic is ready',
    keySetting: 'anthropic_api_key',
    missingKeyText: 'Anthropic API key not found. Please add your API key in Settings.',
    errorPrefix: 'Anthropic Error: ',
    baseUrl: 'https://api.anthropic.com/v1',
    checkedOnChoice: true,
    keyField: {
      label: 'Anthropic API Key',
      placeholder: 'sk-ant-...',
      page: 'https://console.anthropic.com/settings/keys',
    },
  },
  perplexity: {
    readyText: 'Perplexity is ready',
    keySetting: 'perplexity_api_key',
    missingKeyText: 'Perplexity API key not found. Please add your API key in Settings.',
    errorPrefix: 'Perplexity Error: ',
    baseUrl: 'https://api.perplexity.ai',
    // Its key and model checks fail with its prefix too.
    prefixesChecks: true,
    keyField: {
      label: 'Perplexity API Key',
      placeholder: 'pplx-...',
      page: 'https://docs.perplexity.ai/guides/getting-started',
    },
  },
  gemini: {
    readyText: 'Gemini is ready',
    keySetting: 'gemini_api_key',
    missingKeyText: 'Google Gemini API key not found. Please add your API key in Settings.',
    errorPrefix: 'Gemini Error: ',
    baseUrl: 'https://generativelanguage.googleapis.com',
    checkedOnChoice: true,
    keyField: {
      label: 'Google Gemini API Key',
      placeholder: 'AIza...',
      page: 'https://aistudio.google.com/app/apikey',
    },
  },
}

/** The key a node reads when the provider is chosen: { setting, missingText }, or null. */
export function keyCheckOf(providerId) {
  const provider = Object.hasOwn(CLOUD_PROVIDERS, providerId) ? CLOUD_PROVIDERS[providerId] : null
  return provider?.checkedOnChoice
    ? { setting: provider.keySetting, missingText: provider.missingKeyText }
    : null
}

/** The Settings page's key fields, one per cloud provider. */
export const KEY_FIELDS = Object.values(CLOUD_PROVIDERS).map((provider) => ({
  key: provider.keySetting,
  ...provider.keyField,
}))
