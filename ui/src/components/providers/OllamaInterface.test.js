import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { deferred, installFakeHost } from '../../test-support/fakeHost.js'

const DETAILS = {
  total_duration: 5.0e9,
  load_duration: 1.0e6,
  prompt_eval_count: 12,
  eval_count: 40,
  model: 'llama2:latest',
}

// The component and the service share module state, so each test loads both afresh.
async function mountInterface(handlers, props = {}) {
  vi.resetModules()
  const host = installFakeHost(handlers)
  const service = await import('../../composables/useOllama.js')
  const { default: OllamaInterface } = await import('./OllamaInterface.vue')
  const wrapper = mount(OllamaInterface, {
    props: { modelValue: '', isExecuting: false, ...props },
  })
  await flushPromises()
  return { host, wrapper, ollama: service.useOllama() }
}

const serverUp = (extra = {}) => ({
  check_ollama: () => 'available',
  list_ollama_models: () => [{ name: 'llama2:latest' }, { name: 'mistral:7b' }],
  ...extra,
})

describe('OllamaInterface', () => {
  let wrapper
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    for (const level of ['log', 'error', 'warn'])
      vi.spyOn(console, level).mockImplementation(() => {})
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.clearAllTimers()
    vi.useRealTimers()
  })

  // Tested in this order: executing, not initialized, not available, error, ready.
  it.each([
    [
      { executing: true, initialized: false, available: false, error: 'x' },
      'executing',
      'Executing prompt...',
    ],
    [
      { initialized: false, available: true, error: 'x' },
      'loading',
      'Initializing Ollama connection...',
    ],
    [
      {
        initialized: true,
        available: false,
        error: 'Ollama is not available. Please ensure it is running.',
      },
      'warning',
      'Error: Ollama is not available. Please ensure it is running.',
    ],
    [
      { initialized: true, available: false, error: null },
      'warning',
      'Ollama is not available. Please ensure it is running.',
    ],
    [
      { initialized: true, available: true, error: 'Invalid response format' },
      'error',
      'Error: Invalid response format',
    ],
    [
      { initialized: true, available: true, error: null },
      'success',
      'Ollama is connected and ready',
    ],
  ])('status for %o is %s with "%s"', async (state, circle, text) => {
    const pending = deferred()
    let ollama
    ;({ wrapper, ollama } = await mountInterface({ check_ollama: () => pending.promise }))
    ollama.isInitialized.value = state.initialized
    ollama.isOllamaAvailable.value = state.available
    ollama.initializationError.value = state.error
    await wrapper.setProps({ isExecuting: Boolean(state.executing) })
    const circleEl = wrapper.get('.status-circle')
    expect(circleEl.classes()).toContain(circle)
    expect(circleEl.attributes('title')).toBe(text)
    expect(wrapper.get('.status-text').text()).toBe(text)
  })

  it.each([
    [{ initialized: false, available: false, models: [] }, 'Initializing...'],
    [{ initialized: true, available: false, models: [{ name: 'a' }] }, 'Ollama not available'],
    [{ initialized: true, available: true, models: [] }, 'No models available'],
    [{ initialized: true, available: true, models: [{ name: 'a' }] }, 'Select a model'],
  ])('model list placeholder for %o is "%s"', async (state, placeholder) => {
    const pending = deferred()
    let ollama
    ;({ wrapper, ollama } = await mountInterface({ check_ollama: () => pending.promise }))
    ollama.isInitialized.value = state.initialized
    ollama.isOllamaAvailable.value = state.available
    ollama.availableModels.value = state.models
    await nextTick()
    const options = wrapper.findAll('option')
    expect(options[0].text()).toBe(placeholder)
    expect(options[0].attributes('value')).toBe('')
    expect(options).toHaveLength(1 + state.models.length)
    expect(wrapper.get('select').element.disabled).toBe(!state.available)
  })

  it('shows the server models, emits the chosen one and offers no retry while connected', async () => {
    ;({ wrapper } = await mountInterface(serverUp()))
    expect(wrapper.findAll('option').map((o) => o.text())).toEqual([
      'Select a model',
      'llama2:latest',
      'mistral:7b',
    ])
    expect(wrapper.find('.retry-btn').exists()).toBe(false)
    await wrapper.get('select').setValue('mistral:7b')
    expect(wrapper.emitted('update:modelValue')).toEqual([['mistral:7b']])
    expect(wrapper.vm.isAvailable).toBe(true)
  })

  it('sends the context followed directly by the prompt and reports the server details', async () => {
    let host
    ;({ wrapper, host } = await mountInterface(
      serverUp({ generate_ollama_text: () => ({ text: 'An answer', details: DETAILS }) }),
      { modelValue: 'llama2' },
    ))
    const result = await wrapper.vm.generate('B', 'A')
    expect(host.callsOf('generate_ollama_text')[0].args).toEqual({
      address: 'http://localhost:11434',
      model: 'llama2',
      prompt: 'AB',
    })
    expect(result).toEqual({
      text: 'An answer',
      isImage: false,
      details: { provider: 'ollama', ...DETAILS },
    })
    expect(Object.keys(result.details)).toEqual([
      'provider',
      'model',
      'total_duration',
      'load_duration',
      'prompt_eval_count',
      'eval_count',
    ])
  })

  it('refuses to generate without a chosen model', async () => {
    ;({ wrapper } = await mountInterface(serverUp()))
    await expect(wrapper.vm.generate('hi')).rejects.toThrow(
      'No model selected. Please select a model first.',
    )
  })

  it('sends a failing generation three times, then passes the server text on', async () => {
    let host
    ;({ wrapper, host } = await mountInterface(
      serverUp({ generate_ollama_text: () => Promise.reject('model "llama2" not found') }),
      { modelValue: 'llama2' },
    ))
    const outcome = wrapper.vm.generate('hi').catch((failure) => failure)
    await vi.advanceTimersByTimeAsync(3000)
    const failure = await outcome
    expect(failure.message).toBe('model "llama2" not found')
    expect(host.callsOf('generate_ollama_text')).toHaveLength(3)
    expect(wrapper.vm.isAvailable).toBe(true)
  })

  it('a generation that names a lost connection marks the service unavailable', async () => {
    ;({ wrapper } = await mountInterface(
      serverUp({
        generate_ollama_text: () => Promise.reject('error sending request: connection closed'),
      }),
      { modelValue: 'llama2' },
    ))
    const outcome = wrapper.vm.generate('hi').catch((failure) => failure)
    await vi.advanceTimersByTimeAsync(3000)
    await outcome
    expect(wrapper.vm.isAvailable).toBe(false)
    expect(wrapper.find('.retry-btn').exists()).toBe(true)
  })

  it('a run that reaches no server turns the status to unavailable; a later good check clears it', async () => {
    let reachable = true
    const refused =
      "error sending request for url (http://127.0.0.1:9/api/generate): Couldn't connect to server"
    ;({ wrapper } = await mountInterface(
      {
        check_ollama: () => (reachable ? 'available' : 'unavailable'),
        list_ollama_models: () => [{ name: 'llama2:latest' }],
        generate_ollama_text: () =>
          reachable ? { text: 'hi', details: DETAILS } : Promise.reject(refused),
      },
      { modelValue: 'llama2:latest' },
    ))
    const status = () => [
      wrapper.get('.status-circle').classes(),
      wrapper.get('.status-text').text(),
    ]
    expect(status()).toEqual([['status-circle', 'success'], 'Ollama is connected and ready'])

    reachable = false
    const outcome = wrapper.vm.generate('hi').catch((failure) => failure)
    await vi.advanceTimersByTimeAsync(3000)
    await outcome
    expect(status()).toEqual([
      ['status-circle', 'warning'],
      'Error: Ollama is not available. Please ensure it is running.',
    ])

    reachable = true
    await vi.advanceTimersByTimeAsync(5000)
    expect(status()).toEqual([['status-circle', 'success'], 'Ollama is connected and ready'])
  })

  it('checks again every 5000 ms while no server answers, and stops when unmounted', async () => {
    let host
    ;({ wrapper, host } = await mountInterface({ check_ollama: () => 'unavailable' }))
    expect(wrapper.get('.retry-btn').text()).toBe('Retry Connection')
    const checks = () => host.callsOf('check_ollama').length
    await vi.advanceTimersByTimeAsync(200000) // the service's own poll is at 30 s by now
    let before = checks()
    await vi.advanceTimersByTimeAsync(60000)
    expect(checks() - before).toBeGreaterThanOrEqual(12)
    wrapper.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(5000) // a reconnection already under way ends its retries
    before = checks()
    await vi.advanceTimersByTimeAsync(60000)
    expect(checks() - before).toBeLessThanOrEqual(2)
  })
})
