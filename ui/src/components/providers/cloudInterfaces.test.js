import { setTimeout as pause } from 'node:timers/promises'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { failureOf, useFakeCloud } from '../../test-support/fakeCloud.js'
import AnthropicInterface from './AnthropicInterface.vue'
import GeminiInterface from './GeminiInterface.vue'
import OpenAIInterface from './OpenAIInterface.vue'
import PerplexityInterface from './PerplexityInterface.vue'
import { keyCheckOf } from './cloudProviderTable.js'
import { capabilitiesOf } from './geminiCapabilities.js'
import { imageSizesFor, sizeAfterModelChange } from './openaiImages.js'
import { FOREIGN_NAMES } from '../../test-support/documentNames.js'

const KEY = 'sk-test-0123456789abcdef'

// What the four have in common, and where each one differs on the wire.
const PROVIDERS = [
  {
    id: 'openai',
    component: OpenAIInterface,
    model: 'gpt-4o-mini',
    ready: 'OpenAI is ready',
    setting: 'openai_api_key',
    models: [
      'gpt-4o-mini',
      'gpt-4o',
      'gpt-4.1-2025-04-14',
      'gpt-4.1-nano-2025-04-14',
      'dall-e-3',
      'gpt-image-1',
    ],
    missingKey: 'OpenAI API key not found. Please add your API key in Settings.',
    prefix: 'OpenAI Error: ',
    path: '/openai/v1/chat/completions',
    keyHeader: ['authorization', `Bearer ${KEY}`],
    sent: (body) => ({
      model: body.model,
      prompt: body.messages,
      temperature: body.temperature,
      limit: body.max_tokens,
    }),
    limits: { temperature: 0.7, limit: 1000 },
    message: (text) => [{ role: 'user', content: text }],
    apiFailure:
      'Incorrect API key provided. You can find your API key at https://platform.openai.com/account/api-keys.',
  },
  {
    id: 'anthropic',
    component: AnthropicInterface,
    model: 'claude-3-5-haiku-20241022',
    ready: 'Anthropic is ready',
    setting: 'anthropic_api_key',
    models: [
      'claude-3-7-sonnet-latest',
      'claude-3-5-haiku-20241022',
      'claude-3-5-sonnet-20241022',
      'claude-3-5-sonnet-20240620',
    ],
    missingKey: 'Anthropic API key not found. Please add your API key in Settings.',
    prefix: 'Anthropic Error: ',
    path: '/anthropic/v1/messages',
    keyHeader: ['x-api-key', KEY],
    sent: (body) => ({
      model: body.model,
      prompt: body.messages,
      temperature: body.temperature,
      limit: body.max_tokens,
    }),
    limits: { temperature: 0.7, limit: 1000 },
    message: (text) => [{ role: 'user', content: [{ type: 'text', text }] }],
    apiFailure: 'invalid x-api-key',
  },
  {
    id: 'gemini',
    component: GeminiInterface,
    model: 'gemini-1.5-pro',
    ready: 'Gemini is ready',
    setting: 'gemini_api_key',
    models: [
      'gemini-2.0-flash',
      'gemini-2.0-flash-lite-preview-02-05',
      'gemini-2.5-flash-preview-04-17',
      'gemini-2.0-flash-lite',
      'gemini-1.5-flash',
      'gemini-1.5-flash-8b',
      'gemini-1.5-pro',
    ],
    missingKey: 'Google Gemini API key not found. Please add your API key in Settings.',
    prefix: 'Gemini Error: ',
    path: '/gemini/v1beta/models/gemini-1.5-pro:generateContent',
    keyHeader: ['x-goog-api-key', KEY],
    // The model travels in the path; a text request carries no generation settings.
    sent: (body) => ({ prompt: body.contents, settings: body.generationConfig }),
    limits: { settings: {} },
    message: (text) => [{ role: 'user', parts: [{ text }] }],
    apiFailure: 'API key not valid. Please pass a valid API key.',
  },
  {
    id: 'perplexity',
    component: PerplexityInterface,
    model: 'sonar',
    ready: 'Perplexity is ready',
    setting: 'perplexity_api_key',
    models: ['sonar-pro', 'sonar', 'r1-1776'],
    missingKey:
      'Perplexity Error: Perplexity API key not found. Please add your API key in Settings.',
    prefix: 'Perplexity Error: ',
    path: '/perplexity/chat/completions',
    keyHeader: ['authorization', `Bearer ${KEY}`],
    // No temperature or token limit of its own: the library's default temperature and none.
    sent: (body) => ({
      model: body.model,
      prompt: body.messages,
      temperature: body.temperature,
      limit: body.max_tokens,
    }),
    limits: { temperature: 0, limit: undefined },
    message: (text) => [{ role: 'user', content: text }],
    apiFailure: 'Invalid API key provided.',
  },
]

const page = useFakeCloud(KEY)
const mountProvider = (provider, props = {}) =>
  mount(provider.component, { props: { modelValue: provider.model, isExecuting: false, ...props } })

describe.each(PROVIDERS)('$id interface', (provider) => {
  it('lists "Select a model" and then the enabled models, and passes a choice up', async () => {
    const wrapper = mountProvider(provider, { modelValue: '' })
    const options = wrapper.findAll('.model-selection option')
    expect(options.map((o) => o.text())).toEqual(['Select a model', ...provider.models])
    expect(options[0].attributes()).toMatchObject({ value: '', disabled: '' })
    await wrapper.get('.model-selection select').setValue(provider.models[1])
    expect(wrapper.emitted('update:modelValue')).toEqual([[provider.models[1]]])
    expect(wrapper.vm.isAvailable).toBe(true)
  })

  it.each([
    [false, 'success', provider.ready],
    [true, 'executing', 'Executing prompt...'],
  ])('while executing is %s the circle is %s with "%s"', (isExecuting, circle, text) => {
    const wrapper = mountProvider(provider, { isExecuting })
    expect(wrapper.get('.status-circle').classes()).toContain(circle)
    expect(wrapper.get('.status-circle').attributes('title')).toBe(text)
    expect(wrapper.get('.status-text').text()).toBe(text)
    expect(wrapper.get('.model-selection select').element.disabled).toBe(isExecuting)
  })

  it('keeps mouse-down and click on the model list from reaching the canvas', async () => {
    const canvas = { mousedown: vi.fn(), click: vi.fn() }
    const wrapper = mount(
      {
        components: { Provider: provider.component },
        template: `<div @mousedown="down" @click="click"><Provider model-value="" :is-executing="false" /></div>`,
        methods: { down: canvas.mousedown, click: canvas.click },
      },
      { attachTo: document.body },
    )
    await wrapper.get('.model-selection select').trigger('mousedown')
    await wrapper.get('.model-selection select').trigger('click')
    await wrapper.get('.model-selection').trigger('mousedown')
    expect(canvas.mousedown).not.toHaveBeenCalled()
    expect(canvas.click).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it('sends the context followed by the prompt as one user message, with the key and fixed settings', async () => {
    const result = await mountProvider(provider).vm.generate('B', 'A')
    expect(page.cloud.requests).toHaveLength(1)
    const [request] = page.cloud.requests
    expect([request.method, request.path]).toEqual(['POST', provider.path])
    expect(request.headers[provider.keyHeader[0]]).toBe(provider.keyHeader[1])
    expect(provider.sent(request.body)).toEqual({
      ...(provider.id === 'gemini' ? {} : { model: provider.model }),
      prompt: provider.message('AB'),
      ...provider.limits,
    })
    expect(result.isImage).toBe(false)
    expect(result.text).toMatch(/^Hello from the fake /)
    expect(result.details).toMatchObject({ provider: provider.id, model: provider.model })
    expect(result.details.duration).toBeGreaterThanOrEqual(0)
  })

  it('sends the prompt unchanged when the context is empty or left out', async () => {
    const wrapper = mountProvider(provider)
    await wrapper.vm.generate('Only the prompt', '')
    await wrapper.vm.generate('Only the prompt')
    expect(page.cloud.requests.map((r) => provider.sent(r.body).prompt)).toEqual([
      provider.message('Only the prompt'),
      provider.message('Only the prompt'),
    ])
  })

  it('reads the key anew at every generation', async () => {
    const wrapper = mountProvider(provider)
    await wrapper.vm.generate('one')
    page.key = 'sk-changed-key'
    await wrapper.vm.generate('two')
    expect(page.host.callsOf('get_setting').map((c) => c.args)).toEqual([
      { key: provider.setting },
      { key: provider.setting },
    ])
    expect(
      page.cloud.requests.map((r) => r.headers[provider.keyHeader[0]].replace('Bearer ', '')),
    ).toEqual([KEY, 'sk-changed-key'])
  })

  it.each([
    ['a null reply', () => null],
    ['an empty reply', () => ''],
  ])('fails with the missing-key text on %s and calls no service', async (_, reply) => {
    page.host.handlers.get_setting = reply
    const error = await failureOf(mountProvider(provider).vm.generate('p'))
    expect(error).toBeInstanceOf(Error)
    expect(error.message).toBe(provider.missingKey)
    expect(page.cloud.requests).toHaveLength(0)
  })

  it('passes a failed key read on with the command text', async () => {
    page.host.handlers.get_setting = () => {
      throw 'poisoned lock: another task failed inside'
    }
    const error = await failureOf(mountProvider(provider).vm.generate('p'))
    const own = provider.id === 'perplexity' ? provider.prefix : ''
    expect(error.message).toBe(own + 'poisoned lock: another task failed inside')
  })

  it('fails without a model before calling the service', async () => {
    const error = await failureOf(mountProvider(provider, { modelValue: '' }).vm.generate('p'))
    const own = provider.id === 'perplexity' ? provider.prefix : ''
    expect(error.message).toBe(own + 'No model selected. Please select a model first.')
    expect(page.cloud.requests).toHaveLength(0)
  })

  it('prefixes a refusal of the service once, with the service message', async () => {
    page.cloud.answer(provider.id, { status: 401 })
    const error = await failureOf(mountProvider(provider).vm.generate('p'))
    expect(error.message.startsWith(provider.prefix)).toBe(true)
    expect(error.message.slice(provider.prefix.length).startsWith(provider.prefix)).toBe(false)
    expect(error.message).toContain(provider.apiFailure)
    expect(page.cloud.requests).toHaveLength(1)
  })

  it('keeps the key out of error texts and console lines even when the service echoes it', async () => {
    page.cloud.answer(provider.id, { status: 400, message: `Bad request for key ${KEY}.` }, {})
    const error = await failureOf(mountProvider(provider).vm.generate('p'))
    expect(error.message).not.toContain(KEY)
    expect(error.message).toContain('Bad request for key [API key].')
    await mountProvider(provider).vm.generate('p')
    for (const level of ['log', 'error', 'warn', 'info', 'debug']) {
      expect(JSON.stringify(console[level].mock.calls)).not.toContain(KEY)
    }
    expect(JSON.stringify(localStorage)).not.toContain(KEY)
  })
})

// Small bounds stand in for the ten minutes and the thirty seconds. OpenAI's image models make a
// second attempt through another library, and it is bounded as well.
describe.each([
  ...PROVIDERS.map((provider) => [provider.id, provider]),
  ['openai image', { ...PROVIDERS[0], model: 'dall-e-3' }],
])('%s with a server that does not answer in time', (_, provider) => {
  afterEach(() => vi.useRealTimers())

  // What ties a request to its generation stays in the page.
  const expectNoGenerationHeader = () => {
    for (const request of page.cloud.requests) {
      expect(Object.keys(request.headers)).not.toContain('x-cobalt-generation')
    }
  }

  // The bound's clock stands still until the request has reached the stand-in: on a loaded
  // machine a call slow to start would otherwise spend the whole bound before it sent anything.
  it('fails in time when it never answers', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    page.cloud.answer(provider.id, { stall: 'head' })
    Object.assign(window.__HOST_PAGE_CONFIG__, { cloudTimeoutMs: 300, stalledBodyMs: 60000 })
    let settled = false
    const outcome = failureOf(mountProvider(provider).vm.generate('p')).finally(() => {
      settled = true
    })
    while (page.cloud.requests.length === 0) await pause(5)
    await vi.advanceTimersByTimeAsync(299)
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    const error = await outcome
    expect(error.message).toBe(provider.prefix + 'The server did not answer within 0.3 s')
    expectNoGenerationHeader()
  })

  it('fails in time when it stops sending the body', async () => {
    page.cloud.answer(provider.id, { stall: 'body' })
    Object.assign(window.__HOST_PAGE_CONFIG__, { cloudTimeoutMs: 60000, stalledBodyMs: 200 })
    const error = await failureOf(mountProvider(provider).vm.generate('p'))
    expect(error.message).toBe(provider.prefix + 'The response stopped arriving for 0.2 s')
    expect(page.cloud.requests.length).toBeGreaterThanOrEqual(1)
    expectNoGenerationHeader()
  })
})

describe('OpenAI and Anthropic text answers', () => {
  it.each([
    [
      PROVIDERS[0],
      ['provider', 'model', 'duration', 'promptTokens', 'completionTokens', 'totalTokens'],
    ],
    [
      PROVIDERS[1],
      ['provider', 'model', 'duration', 'promptTokens', 'completionTokens', 'totalTokens'],
    ],
  ])('$id carries the usage record after the duration', async (provider, keys) => {
    page.cloud.answer(provider.id, { text: 'four words of answer' })
    const result = await mountProvider(provider).vm.generate('two words', 'and ')
    expect(result.text).toBe('four words of answer')
    expect(Object.keys(result.details)).toEqual(keys)
    expect(result.details).toMatchObject({ promptTokens: 3, completionTokens: 4, totalTokens: 7 })
  })

  it('tells Anthropic that the call comes from a browser, with the API version', async () => {
    await mountProvider(PROVIDERS[1]).vm.generate('p')
    const [anthropic] = page.cloud.requests
    expect(anthropic.headers['anthropic-dangerous-direct-browser-access']).toBe('true')
    expect(anthropic.headers['anthropic-version']).toBe('2023-06-01')
  })
})

describe('Perplexity sources', () => {
  const perplexity = PROVIDERS[3]

  it('appends the sources block for two citations, with empty titles and snippets', async () => {
    page.cloud.answer('perplexity', {
      text: 'Answer.',
      citations: ['https://one.example/a', 'https://two.example/b'],
    })
    const result = await mountProvider(perplexity).vm.generate('q')
    expect(result.text).toBe(
      'Answer.\n\n<sources>\nSources found: 2\n' +
        '[1] \n    URL: https://one.example/a\n    \n\n' +
        '[2] \n    URL: https://two.example/b\n    \n</sources>',
    )
    expect(result.details.sourcesCount).toBe(2)
    expect(result.details.sources.map((s) => [s.sourceType, s.url, typeof s.id])).toEqual([
      ['url', 'https://one.example/a', 'string'],
      ['url', 'https://two.example/b', 'string'],
    ])
  })

  it('appends nothing without citations', async () => {
    const before = Date.now()
    const result = await mountProvider(perplexity).vm.generate('q')
    expect(result.text).toBe('Hello from the fake Perplexity')
    expect(Object.keys(result.details)).toEqual([
      'provider',
      'model',
      'duration',
      'sourcesCount',
      'sources',
      'timestamp',
    ])
    expect(result.details).toMatchObject({ sourcesCount: 0, sources: [] })
    expect(result.details.timestamp).toBeGreaterThanOrEqual(before)
  })
})

// A node's provider and model come from its document; no name there reaches the tables' own
// object members.
describe.each(FOREIGN_NAMES)('the name %j from a document', (name) => {
  it('is a provider without a key check and a model without sizes or capabilities', () => {
    expect(keyCheckOf(name)).toBeNull()
    expect(imageSizesFor(name)).toEqual([{ value: '1024x1024', label: '1:1 Square (1024x1024)' }])
    expect(sizeAfterModelChange(name, '1024x1792')).toBe('1024x1024')
    expect(capabilitiesOf(name)).toEqual([])
  })
})
