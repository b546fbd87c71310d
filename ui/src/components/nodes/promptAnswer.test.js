import { describe, expect, test } from 'vitest'
import {
  DRAWN_CHARS,
  TOOLTIP_CHARS,
  drawnPart,
  headerState,
  imageBytes,
  isImageAnswer,
  shownText,
  thinkText,
} from './promptAnswer.js'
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
    // The window draws a tooltip whole: a long error answer is cut short in it.
    {
      state: { executing: false, response: 'Error: ' + 'x'.repeat(5000), provider: 'ollama' },
      want: ['Error', 'error', 'Error: ' + 'x'.repeat(TOOLTIP_CHARS - 7) + '…'],
    },
    {
      state: {
        executing: false,
        response: 'Error: ' + 'x'.repeat(TOOLTIP_CHARS - 7),
        provider: '',
      },
      want: ['Error', 'error', 'Error: ' + 'x'.repeat(TOOLTIP_CHARS - 7)],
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
      name: 'a think block runs to the first closing after the first opening',
      response: 'a <think>x<think>y</think> b </think> c',
      isImage: false,
      think: 'x<think>y',
      shown: 'a  b </think> c',
    },
    {
      name: 'a closing before the first opening is text',
      response: '</think>answer<think> t </think>',
      isImage: false,
      think: 't',
      shown: '</think>answer',
    },
    {
      name: 'openings that never close all stay',
      response: '<think>'.repeat(3) + 'end',
      isImage: false,
      think: null,
      shown: '<think><think><think>end',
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

  test.each([
    { name: 'empty', text: '', limit: 3, want: { text: '', rest: 0 } },
    { name: 'exactly the limit', text: 'abc', limit: 3, want: { text: 'abc', rest: 0 } },
    { name: 'one past it', text: 'abcd', limit: 3, want: { text: 'abc', rest: 1 } },
    // U+1F600 is two code units: the cut does not split it.
    { name: 'a pair at the cut', text: 'ab\u{1F600}c', limit: 3, want: { text: 'ab', rest: 3 } },
    {
      name: 'a pair before the cut',
      text: '\u{1F600}cd',
      limit: 3,
      want: { text: '\u{1F600}c', rest: 1 },
    },
    {
      name: 'the box by default',
      text: 'a'.repeat(DRAWN_CHARS + 5),
      limit: undefined,
      want: { text: 'a'.repeat(DRAWN_CHARS), rest: 5 },
    },
  ])('the drawn part: $name', ({ text, limit, want }) => {
    expect(drawnPart(text, limit)).toEqual(want)
  })

  test('image bytes are the base64 after the first comma', () => {
    expect([...imageBytes('data:image/png;base64,iVBORw0KGgo=')]).toEqual([
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    ])
  })
})
