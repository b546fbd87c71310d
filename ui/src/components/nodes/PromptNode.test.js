import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, reactive, ref } from 'vue'
import { VueFlowInjection, useVueFlow } from '@vue-flow/core'
import { installFakeHost } from '../../test-support/fakeHost.js'
import { createCanvasDocument, provideCanvasDocument } from '../../composables/useCanvasDocument.js'
import { createFlowWrites } from '../../flow/flowWrites.js'
import { mergeModelConfig } from '../../flow/document.js'
import PromptNode from './PromptNode.vue'
import { DRAWN_CHARS } from './promptAnswer.js'
import { FOREIGN_NAMES } from '../../test-support/documentNames.js'

// The Ollama service polls from the moment it loads; the node only needs the interface's name.
vi.mock('../../composables/useOllama.js', () => ({
  useOllama: () => ({}),
  namesConnectionLoss: () => false,
}))

// Every provider is this one interface: it answers from the test's table and records its calls.
const generated = []
let answers = {}
let onGenerate = () => {}
const FakeProvider = defineComponent({
  props: {
    modelValue: { type: String, required: true },
    isExecuting: { type: Boolean, required: true },
  },
  emits: ['update:modelValue'],
  setup(props, { expose, emit }) {
    expose({
      isAvailable: true,
      async generate(prompt, context = '') {
        generated.push({ model: props.modelValue, prompt, context })
        onGenerate(prompt)
        const answer = answers[prompt] ?? { text: `answer to ${prompt}` }
        if (answer instanceof Error) throw answer
        if (answer.wait) await answer.wait
        return { isImage: false, details: { provider: 'fake' }, ...answer }
      },
    })
    return () =>
      h(
        'select',
        {
          class: 'fake-model',
          value: props.modelValue,
          onChange: (event) => emit('update:modelValue', event.target.value),
        },
        [
          h('option', { value: '' }, 'Select a model'),
          h('option', { value: 'm1' }, 'm1'),
          h('option', { value: 'm2' }, 'm2'),
        ],
      )
  },
})
const stubs = {
  NodeHandle: true,
  OllamaInterface: FakeProvider,
  OpenAIInterface: FakeProvider,
  AnthropicInterface: FakeProvider,
  GeminiInterface: FakeProvider,
  PerplexityInterface: FakeProvider,
}

const promptData = (fields = {}) => ({
  promptTemplate: '',
  response: '',
  modelProvider: '',
  selectedModel: '',
  label: 'AI Prompt',
  isImage: false,
  modelConfig: mergeModelConfig({}),
  ...fields,
})

let flowId = 0
// A small page: the canvas store with the given nodes and edges, the canvas document over it
// (its saves recorded, its toasts too) and one PromptNode per prompt node. `events` records
// what the document hears from the nodes.
function mountCanvas(nodes, edges = []) {
  const flow = useVueFlow({ id: `prompt-node-test-${++flowId}` })
  const saved = []
  const toasts = []
  const store = {
    currentFlow: ref({ id: 'flow', name: 'Flow' }),
    writes: createFlowWrites({ send: async (id, name, document) => saved.push(document) }),
  }
  const document = createCanvasDocument({
    canvas: flow,
    store,
    toast: {
      showSuccess: (message) => toasts.push(message),
      showError: (message) => toasts.push(message),
    },
  })
  document.load({
    ...store.currentFlow.value,
    data: [
      ...nodes.map((node) => ({ position: { x: 0, y: 0 }, type: 'prompt', ...node })),
      ...edges.map(([source, target]) => ({ id: `edge-${source}-${target}`, source, target })),
    ],
  })
  const events = []
  for (const [name, method] of [
    ['update:model', 'setModel'],
    ['promptBlur', 'promptBlur'],
  ]) {
    const real = document[method]
    document[method] = (...args) => {
      events.push([name, ...args])
      return real(...args)
    }
  }
  const Page = defineComponent({
    setup() {
      provideCanvasDocument(document)
      return () =>
        flow.nodes.value
          .filter((node) => node.type === 'prompt')
          .map((node) =>
            h(PromptNode, {
              key: node.id,
              id: node.id,
              data: node.data,
              ref: node.id,
              onSavePrompt: (prompt) => events.push(['savePrompt', prompt]),
            }),
          )
    },
  })
  const wrapper = mount(Page, { global: { stubs, provide: { [VueFlowInjection]: flow } } })
  const nodeOf = (id) =>
    wrapper.findAllComponents(PromptNode).find((node) => node.props('id') === id)
  return {
    flow,
    document,
    wrapper,
    events,
    saved,
    toasts,
    nodeOf,
    dataOf: (id) => flow.findNode(id).data,
  }
}

describe('PromptNode', () => {
  let host
  let canvas
  beforeEach(() => {
    generated.length = 0
    answers = {}
    onGenerate = () => {}
    localStorage.clear()
    host = installFakeHost({
      get_setting: ({ key }) => ({ openai_api_key: 'sk-test' })[key] ?? null,
    })
    for (const level of ['log', 'error', 'warn'])
      vi.spyOn(console, level).mockImplementation(() => {})
  })
  afterEach(() => {
    canvas?.wrapper.unmount()
    canvas?.document.close()
    vi.useRealTimers()
  })

  test('offers Ollama first, then the enabled providers of the table', () => {
    canvas = mountCanvas([{ id: 'A', data: promptData() }])
    const options = canvas.nodeOf('A').findAll('.provider-section > label select option')
    expect(options.map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['ollama', 'Ollama'],
      ['openai', 'OpenAI'],
      ['anthropic', 'Anthropic'],
      ['perplexity', 'Perplexity'],
      ['gemini', 'Google Gemini'],
    ])
  })

  test.each([
    {
      name: 'no prompt',
      data: { modelProvider: 'ollama', selectedModel: 'm1' },
      disabled: true,
      title: 'Please enter a prompt',
    },
    {
      name: 'no model',
      data: { promptTemplate: 'hi', modelProvider: 'ollama' },
      disabled: true,
      title: 'Please select a model',
    },
    {
      name: 'prompt and model',
      data: { promptTemplate: 'hi', modelProvider: 'ollama', selectedModel: 'm1' },
      disabled: false,
      title: 'Execute prompt',
    },
  ])('buttons with $name', async ({ data, disabled, title }) => {
    canvas = mountCanvas([{ id: 'A', data: promptData(data) }])
    await flushPromises()
    const node = canvas.nodeOf('A')
    expect(node.get('.execute-btn').attributes('title')).toBe(title)
    expect(node.get('.execute-btn').element.disabled).toBe(disabled)
    expect(node.get('.chain-btn').element.disabled).toBe(disabled)
    expect(node.get('.chain-btn').attributes('title')).toBe(
      'Execute this node and all connected downstream nodes',
    )
  })

  test('typing writes the prompt into the data and blur saves it at once', async () => {
    canvas = mountCanvas([{ id: 'A', data: promptData() }])
    const area = canvas.nodeOf('A').get('textarea')
    await area.setValue('Write a haiku')
    expect(canvas.dataOf('A').promptTemplate).toBe('Write a haiku')
    expect(canvas.saved).toEqual([])
    await area.trigger('blur')
    expect(canvas.events).toContainEqual(['promptBlur', 'A', 'Write a haiku'])
    await flushPromises()
    expect(canvas.saved).toHaveLength(1)
    expect(canvas.saved[0][0].data.promptTemplate).toBe('Write a haiku')
  })

  test('Execute sends the context of its feeders and reports the answer', async () => {
    canvas = mountCanvas(
      [
        { id: 'S', type: 'source', data: { sourceText: 'pasted', response: 'pasted' } },
        { id: 'A', data: promptData({ response: 'earlier', promptTemplate: 'first' }) },
        {
          id: 'B',
          data: promptData({
            promptTemplate: 'Summarise',
            modelProvider: 'ollama',
            selectedModel: 'm1',
          }),
        },
      ],
      [
        ['A', 'B'],
        ['S', 'B'],
      ],
    )
    await flushPromises()
    answers.Summarise = { text: 'the summary', details: { provider: 'fake', model: 'm1' } }
    await canvas.nodeOf('B').get('.execute-btn').trigger('click')
    await flushPromises()
    expect(generated).toEqual([
      {
        model: 'm1',
        prompt: 'Summarise',
        context: 'Context Source 1:\npasted\n\nContext Source 2:\nearlier\n\nCurrent prompt:\n',
      },
    ])
    expect(canvas.dataOf('B')).toMatchObject({
      response: 'the summary',
      isImage: false,
      details: { provider: 'fake', model: 'm1' },
    })
    expect(canvas.toasts).toEqual(['Execution complete', 'Saved'])
    expect(canvas.saved.at(-1)[2].data.responseDetails).toEqual({ provider: 'fake', model: 'm1' })
    expect(canvas.nodeOf('B').get('.response-text').text()).toBe('the summary')
    expect(canvas.nodeOf('B').get('.node-title').text()).toBe('Ollama')
  })

  test('while running: "Executing..." in the header and in the answer, buttons and select disabled', async () => {
    let release
    answers.go = { text: 'done', wait: new Promise((resolve) => (release = resolve)) }
    canvas = mountCanvas([
      {
        id: 'A',
        data: promptData({
          promptTemplate: 'go',
          modelProvider: 'ollama',
          selectedModel: 'm1',
          response: 'old',
        }),
      },
    ])
    await flushPromises()
    const node = canvas.nodeOf('A')
    node.get('.execute-btn').trigger('click')
    await flushPromises()
    expect(node.get('.node-title').text()).toBe('Executing...')
    expect(node.get('.status-circle').attributes('title')).toBe('Executing prompt...')
    expect(node.get('.response-text').text()).toBe('Executing...')
    expect(node.get('.execute-btn').text()).toBe('Running...')
    expect(node.get('.execute-btn').element.disabled).toBe(true)
    expect(node.get('.provider-section > label select').element.disabled).toBe(true)
    expect(node.classes()).toContain('executing')
    release()
    await flushPromises()
    expect(node.get('.response-text').text()).toBe('done')
    expect(node.get('.execute-btn').text()).toBe('Execute')
  })

  test('a failed run shows "Error: " and the message, and marks the canvas node for 2 s', async () => {
    vi.useFakeTimers()
    answers.fail = new Error('model exploded')
    canvas = mountCanvas([
      {
        id: 'A',
        data: promptData({
          promptTemplate: 'fail',
          modelProvider: 'ollama',
          selectedModel: 'm1',
          isImage: true,
        }),
      },
    ])
    await flushPromises()
    await canvas.nodeOf('A').get('.execute-btn').trigger('click')
    await flushPromises()
    expect(canvas.dataOf('A')).toMatchObject({ response: 'Error: model exploded', isImage: false })
    const node = canvas.nodeOf('A')
    expect(node.get('.node-title').text()).toBe('Error')
    expect(node.get('.status-circle').classes()).toContain('error')
    expect(node.get('.status-circle').attributes('title')).toBe('Error: model exploded')
    expect(node.get('.response-text').text()).toBe('Error: model exploded')
    expect(canvas.flow.findNode('A').class).toBe('error')
    vi.advanceTimersByTime(2000)
    expect(canvas.flow.findNode('A').class).not.toBe('error')
  })

  test('a think block shows under "Thinking Process" and Copy copies only the answer', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    canvas = mountCanvas([
      { id: 'A', data: promptData({ response: '<think>\nplan\n</think>\n\nResult' }) },
    ])
    const node = canvas.nodeOf('A')
    expect(node.find('.thinking-text').exists()).toBe(false)
    await node.get('.thinking .section-toggle').trigger('click')
    expect(node.get('.thinking .section-toggle').text()).toBe('▼ Thinking Process')
    expect(node.get('.thinking-text').text()).toBe('plan')
    expect(node.get('.response-text').text()).toBe('Result')
    await node.get('.copy-btn').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('Result')
    expect(node.get('.copy-btn').text()).toBe('✓ Copied')
    expect(node.get('.copy-btn').attributes('title')).toBe('Copied!')
    vi.advanceTimersByTime(2000)
    await flushPromises()
    expect(node.get('.copy-btn').text()).toBe('Copy')
  })

  test('an answer past what the box draws shows its start and a note; Copy takes it whole', async () => {
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const long = 'a'.repeat(DRAWN_CHARS) + 'b'.repeat(1234567)
    const thought = 't'.repeat(DRAWN_CHARS + 5)
    canvas = mountCanvas([
      { id: 'A', data: promptData({ response: `<think>${thought}</think>${long}` }) },
      { id: 'B', data: promptData({ response: 'a'.repeat(DRAWN_CHARS) }) },
    ])
    const node = canvas.nodeOf('A')
    expect(node.get('.response-text').text()).toBe('a'.repeat(DRAWN_CHARS))
    expect(node.get('.response-area .undrawn').text()).toBe(
      '… 1,234,567 more characters not shown; Copy copies the whole answer.',
    )
    await node.get('.thinking .section-toggle').trigger('click')
    expect(node.get('.thinking-text').text()).toBe('t'.repeat(DRAWN_CHARS))
    expect(node.get('.thinking .undrawn').text()).toMatch(/^… 5 more characters not shown/)
    await node.get('.copy-btn').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(long)
    // An answer of exactly what the box draws is drawn whole, without a note.
    expect(canvas.nodeOf('B').get('.response-text').text()).toBe('a'.repeat(DRAWN_CHARS))
    expect(canvas.nodeOf('B').find('.undrawn').exists()).toBe(false)
  })

  test('a failed copy changes nothing but the console', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: async () => Promise.reject(new Error('denied')) },
      configurable: true,
    })
    canvas = mountCanvas([{ id: 'A', data: promptData({ response: 'text' }) }])
    await canvas.nodeOf('A').get('.copy-btn').trigger('click')
    await flushPromises()
    expect(canvas.nodeOf('A').get('.copy-btn').text()).toBe('Copy')
    expect(console.error).toHaveBeenCalled()
  })

  test('an image answer shows the picture, opens a viewer and downloads a PNG', async () => {
    const png = 'iVBORw0KGgo='
    canvas = mountCanvas([
      {
        id: 'A',
        data: promptData({
          response: `Generated Image:\ndata:image/png;base64,${png}`,
          isImage: true,
        }),
      },
    ])
    const node = canvas.nodeOf('A')
    expect(node.get('img.response-image').attributes('src')).toBe(`data:image/png;base64,${png}`)
    expect(node.find('.copy-btn').exists()).toBe(false)
    expect(node.get('.download-btn').attributes('title')).toBe('Download image')

    await node.get('img.response-image').trigger('click')
    expect(document.body.querySelector('.image-viewer img').getAttribute('src')).toBe(
      `data:image/png;base64,${png}`,
    )
    document.body.querySelector('.image-viewer').click()
    await flushPromises()
    expect(document.body.querySelector('.image-viewer')).toBeNull()

    const blobs = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => (blobs.push(blob), 'blob:fake'))
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const clicked = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicked.push(this.download)
    })
    await node.get('.download-btn').trigger('click')
    expect(clicked).toHaveLength(1)
    expect(clicked[0]).toMatch(/^generated-image-\d+\.png$/)
    expect(blobs[0].type).toBe('image/png')
    expect([...new Uint8Array(await blobs[0].arrayBuffer())]).toEqual([
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    ])
  })

  test('choosing a provider without its key shows the missing-key error; with one it empties the model', async () => {
    canvas = mountCanvas([
      { id: 'A', data: promptData({ modelProvider: 'ollama', selectedModel: 'm1' }) },
    ])
    await flushPromises()
    const select = canvas.nodeOf('A').get('.provider-section > label select')
    await select.setValue('anthropic')
    await flushPromises()
    expect(canvas.dataOf('A').response).toBe(
      'Error: Anthropic API key not found. Please add your API key in Settings.',
    )
    expect(canvas.dataOf('A').modelProvider).toBe('ollama')
    expect(canvas.nodeOf('A').get('.node-title').text()).toBe('Error')
    expect(host.callsOf('get_setting').map((c) => c.args)).toEqual([{ key: 'anthropic_api_key' }])

    await select.setValue('openai')
    await flushPromises()
    expect(canvas.events.filter(([name]) => name === 'update:model')).toEqual([
      ['update:model', 'A', { provider: 'openai', model: '' }],
    ])
    expect(canvas.dataOf('A')).toMatchObject({ modelProvider: 'openai', selectedModel: '' })

    await canvas.nodeOf('A').get('.fake-model').setValue('m2')
    expect(canvas.events.at(-1)).toEqual(['update:model', 'A', { provider: 'openai', model: 'm2' }])
  })

  test.each(['ollama', 'perplexity'])('choosing %s reads no key', async (provider) => {
    canvas = mountCanvas([{ id: 'A', data: promptData() }])
    await canvas.nodeOf('A').get('.provider-section > label select').setValue(provider)
    await flushPromises()
    expect(host.callsOf('get_setting')).toEqual([])
    expect(canvas.events).toEqual([['update:model', 'A', { provider, model: '' }]])
    expect(canvas.nodeOf('A').get('.node-title').text()).toBe(
      provider === 'ollama' ? 'Ollama' : 'Perplexity',
    )
  })

  test('the temperature slider stores the new modelConfig and saves as an answer would', async () => {
    canvas = mountCanvas([
      {
        id: 'A',
        data: promptData({ response: 'kept', modelConfig: { ...mergeModelConfig({}), seed: 7 } }),
      },
    ])
    const node = canvas.nodeOf('A')
    expect(node.find('input[type=range]').exists()).toBe(false)
    await node.get('.advanced-settings .section-toggle').trigger('click')
    const slider = node.get('input[type=range]')
    expect([slider.attributes('min'), slider.attributes('max'), slider.attributes('step')]).toEqual(
      ['0', '2', '0.1'],
    )
    expect(node.get('.temperature-value').text()).toBe('0.7')
    await slider.setValue('1.3')
    const data = canvas.dataOf('A')
    expect(data.response).toBe('kept')
    expect(data.modelConfig).toEqual({ ...mergeModelConfig({}), seed: 7, temperature: 1.3 })
    await flushPromises()
    expect(canvas.toasts).toEqual(['Execution complete', 'Saved'])
    expect(canvas.saved.at(-1)[0].data.modelConfig.temperature).toBe(1.3)
    expect(node.get('.temperature-value').text()).toBe('1.3')
  })

  test('Save sends the label, prompt, choices and the full modelConfig', async () => {
    canvas = mountCanvas([
      {
        id: 'A',
        data: promptData({
          label: 'Haiku',
          promptTemplate: 'Write',
          modelProvider: 'ollama',
          selectedModel: 'm1',
          response: 'r',
          modelConfig: { temperature: 1.1 },
        }),
      },
      { id: 'B', data: promptData({ response: 'r' }) },
    ])
    canvas.document.updateNode('B', { label: '' })
    await flushPromises()
    await canvas.nodeOf('A').get('.save-btn').trigger('click')
    await canvas.nodeOf('B').get('.save-btn').trigger('click')
    expect(
      canvas.events.filter(([name]) => name === 'savePrompt').map(([, prompt]) => prompt),
    ).toEqual([
      {
        name: 'Haiku',
        prompt: 'Write',
        modelProvider: 'ollama',
        model: 'm1',
        modelConfig: mergeModelConfig({ temperature: 1.1 }),
      },
      {
        name: 'New Prompt',
        prompt: '',
        modelProvider: '',
        model: '',
        modelConfig: mergeModelConfig({}),
      },
    ])
  })

  test('a chain on A runs A, B and C once each; the Stop overlay shows while it runs', async () => {
    const ready = (prompt) =>
      promptData({ promptTemplate: prompt, modelProvider: 'ollama', selectedModel: 'm1' })
    canvas = mountCanvas(
      [
        { id: 'A', data: ready('a') },
        { id: 'B', data: { ...ready('b'), response: 'stale b' } },
        { id: 'C', data: { ...ready('c'), response: 'stale c' } },
      ],
      [
        ['A', 'B'],
        ['B', 'C'],
      ],
    )
    await flushPromises()
    const running = []
    onGenerate = () => running.push(canvas.document.chainRunning.value)
    await canvas.nodeOf('A').get('.chain-btn').trigger('click')
    await flushPromises()
    expect(running).toEqual([true, true, true])
    expect(canvas.document.chainRunning.value).toBe(false)
    expect(generated.map(({ prompt, context }) => [prompt, context])).toEqual([
      ['a', ''],
      ['b', 'Context Source 1:\nanswer to a\n\nCurrent prompt:\n'],
      ['c', 'Context Source 1:\nanswer to b\n\nCurrent prompt:\n'],
    ])
    // The save that follows the end tells only a failure.
    await flushPromises()
    expect(canvas.toasts.at(-1)).toBe('Chain complete')
    expect(['A', 'B', 'C'].map((id) => canvas.dataOf(id).response)).toEqual([
      'answer to a',
      'answer to b',
      'answer to c',
    ])
  })

  test.each([
    { name: 'one node fails', fail: ['b'], toast: 'Chain finished: 1 node failed, 1 node not run' },
    {
      name: 'two nodes fail',
      fail: ['b', 'c'],
      toast: 'Chain finished: 2 nodes failed, 1 node not run',
    },
  ])(
    'a chain in which $name: what they feed is not run, the rest is, and the end says so',
    async ({ fail, toast }) => {
      const ready = (prompt, response = '') =>
        promptData({
          promptTemplate: prompt,
          modelProvider: 'ollama',
          selectedModel: 'm1',
          response,
        })
      for (const prompt of fail) answers[prompt] = new Error('model runner crashed')
      // An answer that merely reads like an error is still an answer.
      answers.e = { text: 'Error: 404 is the code of a missing page' }
      canvas = mountCanvas(
        [
          { id: 'A', data: ready('a') },
          { id: 'B', data: ready('b') },
          { id: 'C', data: ready('c') },
          { id: 'D', data: ready('d', 'old d') },
          { id: 'E', data: ready('e') },
          { id: 'F', data: ready('f') },
        ],
        [
          ['A', 'B'],
          ['A', 'C'],
          ['A', 'E'],
          ['B', 'D'],
          ['C', 'D'],
          ['E', 'F'],
        ],
      )
      await flushPromises()
      await canvas.nodeOf('A').get('.chain-btn').trigger('click')
      await flushPromises()
      expect(generated.map((g) => g.prompt)).toEqual(['a', 'b', 'c', 'e', 'f'])
      expect(generated.at(-1).context).toBe(
        'Context Source 1:\nError: 404 is the code of a missing page\n\nCurrent prompt:\n',
      )
      expect(canvas.dataOf('B').response).toBe(
        fail.includes('b') ? 'Error: model runner crashed' : 'answer to b',
      )
      expect(canvas.dataOf('D').response).toBe('')
      // The failure's message stays; the end's save goes without "Saved".
      expect(canvas.toasts.at(-1)).toBe(toast)
      expect(canvas.toasts).not.toContain('Chain complete')
      expect(canvas.saved.at(-1).find((node) => node.id === 'D').data.response).toBe('')
    },
  )

  test('Stop between nodes: the running node answers, the next never starts', async () => {
    let release
    const ready = (prompt) =>
      promptData({ promptTemplate: prompt, modelProvider: 'ollama', selectedModel: 'm1' })
    answers.b = { text: 'late b', wait: new Promise((resolve) => (release = resolve)) }
    canvas = mountCanvas(
      [
        { id: 'A', data: ready('a') },
        { id: 'B', data: ready('b') },
        { id: 'C', data: ready('c') },
      ],
      [
        ['A', 'B'],
        ['B', 'C'],
      ],
    )
    await flushPromises()
    canvas.nodeOf('A').get('.chain-btn').trigger('click')
    await flushPromises()
    expect(generated.map((g) => g.prompt)).toEqual(['a', 'b'])
    canvas.document.stopExecution()
    expect(['A', 'B', 'C'].map((id) => canvas.dataOf(id).executionAborted)).toEqual([
      true,
      true,
      true,
    ])
    expect(canvas.document.chainRunning.value).toBe(false)
    release()
    await flushPromises()
    expect(generated.map((g) => g.prompt)).toEqual(['a', 'b'])
    expect(canvas.dataOf('B').response).toBe('late b')
    expect(canvas.toasts).toContain('Chain complete')
    expect(canvas.document.chainRunning.value).toBe(false)
  })

  test('Execute alone runs one node; after a chain it also runs nodes connected below since', async () => {
    const ready = (prompt) =>
      promptData({ promptTemplate: prompt, modelProvider: 'ollama', selectedModel: 'm1' })
    canvas = mountCanvas(
      [
        { id: 'A', data: ready('a') },
        { id: 'B', data: ready('b') },
      ],
      [['A', 'B']],
    )
    await flushPromises()
    await canvas.nodeOf('A').get('.execute-btn').trigger('click')
    await flushPromises()
    expect(generated.map((g) => g.prompt)).toEqual(['a'])
    await canvas.nodeOf('A').get('.chain-btn').trigger('click')
    await flushPromises()
    expect(generated.map((g) => g.prompt)).toEqual(['a', 'a', 'b'])

    canvas.flow.addNodes([{ id: 'C', type: 'prompt', position: { x: 0, y: 0 }, data: ready('c') }])
    canvas.flow.addEdges([{ id: 'edge-B-C', source: 'B', target: 'C' }])
    await flushPromises()
    const triggered = []
    onGenerate = (prompt) => triggered.push([prompt, Boolean(canvas.dataOf('C').chainTriggered)])
    canvas.toasts.length = 0
    await canvas.nodeOf('A').get('.execute-btn').trigger('click')
    await flushPromises()
    // B ran in the chain already; C came below since and is fed only from the chain.
    expect(generated.map((g) => g.prompt)).toEqual(['a', 'a', 'b', 'a', 'c'])
    expect(triggered).toEqual([
      ['a', false],
      ['c', true],
    ])
    expect(canvas.dataOf('C').chainTriggered).toBe(false)
    // A run inside another node's pass shows no toast of its own.
    expect(canvas.toasts).toEqual(['Execution complete', 'Saved'])
  })

  test('a node whose interface is gone fails its run with the provider named', async () => {
    canvas = mountCanvas([
      {
        id: 'A',
        data: promptData({ promptTemplate: 'a', modelProvider: 'ollama', selectedModel: 'm1' }),
      },
    ])
    await flushPromises()
    canvas.wrapper.unmount()
    await canvas.document.executePrompt('A')
    expect(generated).toEqual([])
    expect(canvas.dataOf('A').response).toBe('Error: Provider interface not found for ')
  })

  test('delete removes the attached edges, then the node', async () => {
    canvas = mountCanvas(
      [
        { id: 'A', data: promptData() },
        { id: 'B', data: promptData() },
        { id: 'C', data: promptData() },
      ],
      [
        ['A', 'B'],
        ['B', 'C'],
        ['A', 'C'],
      ],
    )
    const removed = []
    canvas.flow.onEdgesChange((changes) => removed.push(['edges', changes.map((c) => c.id)]))
    canvas.flow.onNodesChange((changes) =>
      removed.push(['nodes', changes.filter((c) => c.type === 'remove').map((c) => c.id)]),
    )
    await canvas.nodeOf('B').get('.delete-button').trigger('click')
    await flushPromises()
    expect(removed).toEqual([
      ['edges', ['edge-A-B', 'edge-B-C']],
      ['nodes', ['B']],
    ])
    expect(canvas.flow.nodes.value.map((n) => n.id)).toEqual(['A', 'C'])
    expect(canvas.flow.edges.value.map((e) => e.id)).toEqual(['edge-A-C'])
  })

  test.each(FOREIGN_NAMES)(
    'a stored provider %j is drawn as none chosen and stays stored',
    async (name) => {
      const data = { promptTemplate: 'p', selectedModel: 'm1' }
      canvas = mountCanvas([{ id: 'A', data: promptData({ ...data, modelProvider: '' }) }])
      await flushPromises()
      const noneChosen = canvas.nodeOf('A').html()
      canvas.wrapper.unmount()
      canvas.document.close()

      canvas = mountCanvas([{ id: 'A', data: promptData({ ...data, modelProvider: name }) }])
      await flushPromises()
      const node = canvas.nodeOf('A')
      expect(node.get('.node-title').text()).toBe('Select Provider')
      expect(node.get('.status-circle').classes()).toContain('neutral')
      expect(node.get('.status-circle').attributes('title')).toBe('Please select a provider')
      // No interface of any kind is mounted: but for the select's own value, the node is drawn
      // exactly as one without a provider.
      expect(node.html().replace(` value="${name}">`, ' value="">')).toBe(noneChosen)
      const pageWarnings = [...console.warn.mock.calls, ...console.error.mock.calls].filter(
        ([text]) => String(text).startsWith('[Vue warn]'),
      )
      expect(pageWarnings).toEqual([])

      await node.get('textarea').setValue('typed')
      await node.get('textarea').trigger('blur')
      await flushPromises()
      expect(canvas.saved.at(-1)[0].data).toMatchObject({
        promptTemplate: 'typed',
        modelProvider: name,
        selectedModel: 'm1',
      })
    },
  )

  test('a replaced data object with a provider is followed; one without is not', async () => {
    canvas = mountCanvas([
      { id: 'A', data: promptData({ modelProvider: 'ollama', selectedModel: 'm1' }) },
    ])
    await flushPromises()
    const node = canvas.flow.findNode('A')
    node.data = reactive({
      ...node.data,
      modelProvider: 'perplexity',
      selectedModel: 'm2',
      modelConfig: { temperature: 1.5 },
    })
    await flushPromises()
    expect(canvas.nodeOf('A').get('.node-title').text()).toBe('Perplexity')
    expect(canvas.nodeOf('A').get('.fake-model').element.value).toBe('m2')
    node.data = { ...node.data, modelProvider: '', selectedModel: '' }
    await flushPromises()
    expect(canvas.nodeOf('A').get('.node-title').text()).toBe('Perplexity')
  })
})
