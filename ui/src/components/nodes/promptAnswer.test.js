import { describe, expect, test } from 'vitest'
import { headerState, imageBytes, isImageAnswer, shownText, thinkText } from './promptAnswer.js'
import { FOREIGN_NAMES } from '../../test-support/documentNames.js'

describe('headerState', () => {
  test.each([
    {
      state: { executing: true, response: 'Error: x', provider: 'openai' },
      want: ['Executing...', 'executing', 'Executing prompt...'],
    },
    {
      state: { executing: false, response: 'Error: no key', provider: 'openai' },
      want: ['Error', 'error', 'Error: no key'],
    },
    {
      state: { executing: false, response: 'An Error: inside', provider: 'ollama' },
      want: ['Ollama', 'success', 'ollama is ready'],
    },
    {
      state: { executing: false, response: '', provider: 'openai' },
      want: ['OpenAI', 'success', 'openai is ready'],
    },
    {
      state: { executing: false, response: '', provider: 'anthropic' },
      want: ['Anthropic', 'success', 'anthropic is ready'],
    },
    {
      state: { executing: false, response: '', provider: 'gemini' },
      want: ['Google Gemini', 'success', 'gemini is ready'],
    },
    {
      state: { executing: false, response: '', provider: 'perplexity' },
      want: ['Perplexity', 'success', 'perplexity is ready'],
    },
    {
      state: { executing: false, response: '', provider: 'deepseek' },
      want: ['Select Provider', 'success', 'deepseek is ready'],
    },
    {
      state: { executing: false, response: 'fine', provider: '' },
      want: ['Select Provider', 'neutral', 'Please select a provider'],
    },
    // A provider id that the page does not know reads as none chosen.
    ...FOREIGN_NAMES.map((provider) => ({
      state: { executing: false, response: '', provider },
      want: ['Select Provider', 'neutral', 'Please select a provider'],
    })),
  ])('$state', ({ state, want }) => {
    const { title, status, tooltip } = headerState(state)
    expect([title, status, tooltip]).toEqual(want)
  })
})

describe('answer display', () => {
  const image = 'Generated Image:\ndata:image/png;base64,iVBORw0KGgo='
  test.each([
    {
      name: 'think block and answer',
      response: '<think>\nplan\n</think>\n\nResult',
      isImage: false,
      think: 'plan',
      shown: 'Result',
    },
    {
      name: 'no think block',
      response: '  plain answer \n',
      isImage: false,
      think: null,
      shown: 'plain answer',
    },
    {
      name: 'only the first think block is taken out',
      response: '<think>a</think>x<think>b</think>',
      isImage: false,
      think: 'a',
      shown: 'x<think>b</think>',
    },
    {
      name: 'an unclosed think block stays',
      response: '<think>never closed',
      isImage: false,
      think: null,
      shown: '<think>never closed',
    },
    {
      name: 'an image answer shows its data URL',
      response: image,
      isImage: true,
      think: null,
      shown: 'data:image/png;base64,iVBORw0KGgo=',
    },
    {
      name: 'an error of an image node stays text',
      response: 'Error: OpenAI Error: refused',
      isImage: true,
      think: null,
      shown: 'Error: OpenAI Error: refused',
    },
    {
      name: 'an image text without the flag stays text',
      response: image,
      isImage: false,
      think: null,
      shown: image,
    },
  ])('$name', ({ response, isImage, think, shown }) => {
    expect(thinkText(response)).toBe(think)
    expect(shownText(response, isImage)).toBe(shown)
  })

  test('only a flagged answer that holds an image is drawn as one', () => {
    expect(isImageAnswer(image, true)).toBe(true)
    expect(isImageAnswer('Error: x', true)).toBe(false)
    expect(isImageAnswer(image, false)).toBe(false)
    expect(isImageAnswer('Generated Image:\nhttps://tracker.example/pixel.png', true)).toBe(false)
  })

  test('image bytes are the base64 after the first comma', () => {
    expect([...imageBytes('data:image/png;base64,iVBORw0KGgo=')]).toEqual([
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    ])
  })
})
