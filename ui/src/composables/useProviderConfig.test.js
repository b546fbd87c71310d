import { beforeEach, describe, expect, it, vi } from 'vitest'
import { DEFAULT_PROVIDER_CONFIG, STORAGE_KEY, useProviderConfig } from './useProviderConfig.js'
import { FOREIGN_NAMES } from '../test-support/documentNames.js'

// The default table as the first load must write it, character for character.
const DEFAULT_TEXT =
  '{"providers":{' +
  '"openai":{"name":"OpenAI","enabled":true,"requiresApiKey":true,"models":[' +
  '{"name":"gpt-4o-mini","enabled":true},{"name":"gpt-4o","enabled":true},' +
  '{"name":"gpt-4.1-2025-04-14","enabled":true},{"name":"gpt-4.1-nano-2025-04-14","enabled":true},' +
  '{"name":"dall-e-3","enabled":true},{"name":"gpt-image-1","enabled":true}]},' +
  '"anthropic":{"name":"Anthropic","enabled":true,"requiresApiKey":true,"models":[' +
  '{"name":"claude-3-7-sonnet-latest","enabled":true},{"name":"claude-3-5-haiku-20241022","enabled":true},' +
  '{"name":"claude-3-5-sonnet-20241022","enabled":true},{"name":"claude-3-5-sonnet-20240620","enabled":true}]},' +
  '"perplexity":{"name":"Perplexity","enabled":true,"requiresApiKey":true,"models":[' +
  '{"name":"sonar-reasoning-pro","enabled":false},{"name":"sonar-reasoning","enabled":false},' +
  '{"name":"sonar-pro","enabled":true},{"name":"sonar","enabled":true},{"name":"r1-1776","enabled":true}]},' +
  '"deepseek":{"name":"Deepseek ","enabled":false,"requiresApiKey":true,"models":[' +
  '{"name":"deepseek-chat","enabled":true},{"name":"deepseek-reasoner","enabled":true}]},' +
  '"gemini":{"name":"Google Gemini","enabled":true,"requiresApiKey":true,"models":[' +
  '{"name":"gemini-2.0-flash","enabled":true},{"name":"gemini-2.0-flash-lite-preview-02-05","enabled":true},' +
  '{"name":"gemini-2.5-flash-preview-04-17","enabled":true},{"name":"gemini-2.0-flash-lite","enabled":true},' +
  '{"name":"gemini-1.5-flash","enabled":true},{"name":"gemini-1.5-flash-8b","enabled":true},' +
  '{"name":"gemini-1.5-pro","enabled":true}]}}}'

const names = (list) => list.map((entry) => entry.name)

describe('useProviderConfig', () => {
  beforeEach(() => {
    localStorage.clear()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  it('writes the built-in table byte for byte on the first load in an empty storage', async () => {
    const { loadConfig } = useProviderConfig()
    await loadConfig()
    expect(localStorage.getItem(STORAGE_KEY)).toBe(DEFAULT_TEXT)
  })

  it('offers the enabled providers of the built-in table in order, without deepseek', () => {
    const providers = useProviderConfig().getEnabledProviders()
    expect(providers.map((p) => [p.id, p.name])).toEqual([
      ['openai', 'OpenAI'],
      ['anthropic', 'Anthropic'],
      ['perplexity', 'Perplexity'],
      ['gemini', 'Google Gemini'],
    ])
    expect(Object.keys(providers[0])).toEqual(['id', 'name', 'enabled', 'requiresApiKey', 'models'])
  })

  it.each([
    ['perplexity', ['sonar-pro', 'sonar', 'r1-1776']],
    ['deepseek', ['deepseek-chat', 'deepseek-reasoner']],
    ['ollama', []],
    ...FOREIGN_NAMES.map((name) => [name, []]),
  ])('lists the enabled models of %s', (id, models) => {
    const enabled = useProviderConfig().getEnabledModels(id)
    expect(enabled).toEqual(models.map((name) => ({ name })))
  })

  it('lays stored entries over the built-in ones whole, in this caller only', async () => {
    localStorage.setItem(
      STORAGE_KEY,
      JSON.stringify({
        providers: {
          openai: {
            name: 'OpenAI',
            enabled: true,
            requiresApiKey: true,
            models: [{ name: 'gpt-4o', enabled: true }],
          },
          ollama: { name: 'Ollama', enabled: false, requiresApiKey: false, models: [] },
        },
      }),
    )
    const settingsPage = useProviderConfig()
    const promptNode = useProviderConfig()
    await settingsPage.loadConfig()
    expect(names(settingsPage.getEnabledModels('openai'))).toEqual(['gpt-4o'])
    expect(names(settingsPage.getEnabledModels('anthropic'))).toHaveLength(4)
    expect(Object.keys(settingsPage.config.value.providers)).toEqual([
      'openai',
      'anthropic',
      'perplexity',
      'deepseek',
      'gemini',
      'ollama',
    ])
    // A stored "ollama" entry is offered whatever its flag.
    expect(settingsPage.getEnabledProviders().map((p) => p.id)).toContain('ollama')
    expect(names(promptNode.getEnabledModels('openai'))).toHaveLength(6)
  })

  // One copy per prompt node: switching a model off in one node's table, before or after a
  // load, reaches neither the built-in table nor another node.
  it.each([
    ['before any load', async () => {}],
    ['after a first load in an empty storage', (caller) => caller.loadConfig()],
    [
      'after a stored table was laid over',
      async (caller) => {
        localStorage.setItem(
          STORAGE_KEY,
          JSON.stringify({
            providers: { deepseek: { name: 'D', enabled: true, requiresApiKey: true, models: [] } },
          }),
        )
        await caller.loadConfig()
      },
    ],
  ])('gives each caller its own deep copy of the table %s', async (_, load) => {
    const first = useProviderConfig()
    await load(first)
    first.config.value.providers.openai.models[0].enabled = false
    first.config.value.providers.anthropic.enabled = false
    const second = useProviderConfig()
    await load(second)
    expect(names(second.getEnabledModels('openai'))).toContain('gpt-4o-mini')
    expect(second.getEnabledProviders().map((p) => p.id)).toContain('anthropic')
    expect(DEFAULT_PROVIDER_CONFIG.providers.openai.models[0].enabled).toBe(true)
    expect(DEFAULT_PROVIDER_CONFIG.providers.anthropic.enabled).toBe(true)
    expect(second.config.value).not.toBe(first.config.value)
  })

  it.each([
    ['text that is no JSON', '{broken'],
    ['the JSON null', 'null'],
  ])('falls back to the built-in table for %s and leaves storage alone', async (_, stored) => {
    localStorage.setItem(STORAGE_KEY, stored)
    const { config, loadConfig } = useProviderConfig()
    await loadConfig()
    expect(JSON.stringify(config.value)).toBe(DEFAULT_TEXT)
    expect(localStorage.getItem(STORAGE_KEY)).toBe(stored)
    expect(console.error).toHaveBeenCalledWith('Error loading provider config:', expect.anything())
    expect(console.log).toHaveBeenCalledWith('Falling back to default config')
  })

  it('a stored object without providers yields the built-in entries', async () => {
    localStorage.setItem(STORAGE_KEY, '{}')
    const { config, loadConfig } = useProviderConfig()
    await loadConfig()
    expect(JSON.stringify(config.value)).toBe(DEFAULT_TEXT)
  })

  it('saving an empty config stores the built-in table instead', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { config, saveConfig } = useProviderConfig()
    config.value = null
    saveConfig()
    expect(console.warn).toHaveBeenCalledWith(
      'Attempting to save null config, using default instead',
    )
    expect(localStorage.getItem(STORAGE_KEY)).toBe(DEFAULT_TEXT)
  })

  it('gives empty lists for an empty config', () => {
    const { config, getEnabledProviders, getEnabledModels } = useProviderConfig()
    config.value = null
    expect(getEnabledProviders()).toEqual([])
    expect(getEnabledModels('openai')).toEqual([])
  })

  it('knows the image models whatever the table holds', async () => {
    localStorage.setItem(
      STORAGE_KEY,
      JSON.stringify({
        providers: { openai: { name: 'OpenAI', enabled: false, requiresApiKey: true, models: [] } },
      }),
    )
    const { isImageModel, loadConfig } = useProviderConfig()
    await loadConfig()
    expect([isImageModel('gpt-4o'), isImageModel('gpt-image-1'), isImageModel('dall-e-3')]).toEqual(
      [false, true, true],
    )
  })

  it('starts loading and lets the caller clear it', () => {
    const { isLoading, setLoading } = useProviderConfig()
    expect(isLoading.value).toBe(true)
    setLoading(false)
    expect(isLoading.value).toBe(false)
  })
})
