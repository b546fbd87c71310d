import { beforeEach, describe, expect, it, vi } from 'vitest'
import { MODEL_CONFIG_DEFAULTS, libraryPromptOf, promptPreview } from './libraryPrompt.js'

const row = (fields) => ({
  id: 1,
  name: 'Summarise',
  prompt: 'Sum it up',
  model_provider: 'ollama',
  model: 'llama2:latest',
  model_config: '{"temperature":0.2}',
  created_at: 5,
  updated_at: 5,
  ...fields,
})

describe('promptPreview', () => {
  it.each([
    ['empty', '', ''],
    ['99 units', 'a'.repeat(99), 'a'.repeat(99)],
    ['100 units', 'a'.repeat(100), 'a'.repeat(100)],
    ['101 units', 'a'.repeat(101), 'a'.repeat(100) + '...'],
    ['line breaks kept', 'one\ntwo', 'one\ntwo'],
    // 50 emoji are 100 UTF-16 units; one more tips it over.
    ['50 emoji', '😀'.repeat(50), '😀'.repeat(50)],
    ['51 emoji', '😀'.repeat(51), '😀'.repeat(50) + '...'],
  ])('%s', (_, text, preview) => {
    expect(promptPreview(text)).toBe(preview)
  })
})

describe('libraryPromptOf', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}))

  it('renames the fields and parses the settings, keeping their key order', () => {
    const prompt = libraryPromptOf(
      row({ model_config: '{"topP":0.5,"temperature":0.2,"extra":null}' }),
    )
    expect(prompt).toEqual({
      id: 1,
      name: 'Summarise',
      prompt: 'Sum it up',
      modelProvider: 'ollama',
      model: 'llama2:latest',
      modelConfig: { topP: 0.5, temperature: 0.2, extra: null },
    })
    expect(Object.keys(prompt.modelConfig)).toEqual(['topP', 'temperature', 'extra'])
    expect(console.warn).not.toHaveBeenCalled()
  })

  it.each(['', 'not json', '{"temperature":'])(
    'settings %j give the defaults and one line with the id',
    (text) => {
      const prompt = libraryPromptOf(row({ id: 42, model_config: text }))
      expect(prompt.modelConfig).toEqual(MODEL_CONFIG_DEFAULTS)
      expect(prompt.name).toBe('Summarise')
      expect(console.warn).toHaveBeenCalledTimes(1)
      expect(console.warn.mock.calls[0]).toContain(42)
    },
  )
})
