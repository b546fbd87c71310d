import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, installFakeHost } from '../test-support/fakeHost.js'

const MODELS = [
  { name: 'llama2:latest', modified_at: 0, size: 10 },
  { name: 'mistral:7b', modified_at: 0, size: 20 },
]

// The service starts (and runs its first check) when its module loads, so every test loads a
// fresh copy against its own fake host.
async function loadService(handlers) {
  vi.resetModules()
  const host = installFakeHost(handlers)
  const service = await import('./useOllama.js')
  return { host, ...service }
}

const gaps = (times) => times.slice(1).map((t, i) => t - times[i])

describe('useOllama', () => {
  let t0
  beforeEach(() => {
    vi.useFakeTimers()
    t0 = Date.now()
    localStorage.clear()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.clearAllTimers()
    vi.useRealTimers()
  })

  it('backs off between checks while no server answers: 1000, 1500, 2250 … 30000 ms', async () => {
    const { host } = await loadService({ check_ollama: () => 'unavailable' })
    await vi.advanceTimersByTimeAsync(140000)
    const times = host.callsOf('check_ollama').map((call) => call.at - t0)
    expect(times[0]).toBe(0)
    expect(gaps(times)).toEqual([
      1000, 1500, 2250, 3375, 5062, 7593, 11390, 17085, 25628, 30000, 30000,
    ])
  })

  it('a new caller restarts the poll at 1000 ms without resetting the back-off', async () => {
    const { host, useOllama } = await loadService({ check_ollama: () => 'unavailable' })
    await vi.advanceTimersByTimeAsync(2500) // two failed poll checks
    useOllama()
    await vi.advanceTimersByTimeAsync(10000)
    const times = host.callsOf('check_ollama').map((call) => call.at - t0)
    expect(times).toEqual([0, 1000, 2500, 3500, 3500 + 3375, 3500 + 3375 + 5062])
  })

  it('stops the poll once its own check finds a server, and lists the models', async () => {
    let up = false
    const { host, useOllama } = await loadService({
      check_ollama: () => (up ? 'available' : 'unavailable'),
      list_ollama_models: () => MODELS,
    })
    await vi.advanceTimersByTimeAsync(1000)
    up = true
    await vi.advanceTimersByTimeAsync(1500)
    expect(console.log).toHaveBeenCalledWith('Ollama became available, clearing check interval')
    const { isOllamaAvailable, availableModels, initializationError } = useOllama()
    expect(isOllamaAvailable.value).toBe(true)
    expect(initializationError.value).toBeNull()
    expect(availableModels.value).toEqual([{ name: 'llama2:latest' }, { name: 'mistral:7b' }])
    const checks = host.callsOf('check_ollama').length
    await vi.advanceTimersByTimeAsync(60000)
    expect(host.callsOf('check_ollama')).toHaveLength(checks)
  })

  it('runs one status check at a time; a second caller gets the current flag at once', async () => {
    const pending = deferred()
    const { host, useOllama } = await loadService({ check_ollama: () => pending.promise })
    const { checkOllamaStatus } = useOllama()
    await expect(checkOllamaStatus()).resolves.toBe(false)
    expect(console.log).toHaveBeenCalledWith('Status check already in progress')
    await vi.advanceTimersByTimeAsync(5000) // poll ticks during a running check do nothing
    expect(host.callsOf('check_ollama')).toHaveLength(1)
  })

  it('initialize during the start-up check is done at once; the check sets the flag later', async () => {
    const pending = deferred()
    const { useOllama } = await loadService({
      check_ollama: () => pending.promise,
      list_ollama_models: () => MODELS,
    })
    const { initialize, isInitialized, isOllamaAvailable, availableModels } = useOllama()
    await expect(initialize()).resolves.toBe(false)
    expect(isInitialized.value).toBe(true)
    expect(isOllamaAvailable.value).toBe(false)
    expect(console.log).toHaveBeenCalledWith('Ollama is not available, starting periodic checks')
    pending.resolve('available')
    await vi.advanceTimersByTimeAsync(0)
    expect(isOllamaAvailable.value).toBe(true)
    expect(availableModels.value).toHaveLength(2)
  })

  it('a first start with a server lists the models twice and marks the service initialized', async () => {
    const { host, useOllama } = await loadService({
      check_ollama: () => 'available',
      list_ollama_models: () => MODELS,
    })
    await vi.advanceTimersByTimeAsync(0)
    expect(host.callsOf('check_ollama')).toHaveLength(1)
    expect(host.callsOf('list_ollama_models')).toHaveLength(2)
    expect(useOllama().isInitialized.value).toBe(true)
    await expect(useOllama().initialize()).resolves.toBe(true)
    expect(host.callsOf('check_ollama')).toHaveLength(1)
  })

  it('a failed check records the command text and clears the flag', async () => {
    const { useOllama } = await loadService({
      check_ollama: () => Promise.reject('runtime is gone'),
    })
    await vi.advanceTimersByTimeAsync(0)
    const { isOllamaAvailable, initializationError, isInitialized } = useOllama()
    expect(isOllamaAvailable.value).toBe(false)
    expect(initializationError.value).toBe('runtime is gone')
    expect(isInitialized.value).toBe(true)
  })

  it('a check that finds the server gone keeps the model list; a failed refresh empties it', async () => {
    let up = true
    let listing = () => MODELS
    const { useOllama } = await loadService({
      check_ollama: () => (up ? 'available' : 'unavailable'),
      list_ollama_models: () => listing(),
    })
    await vi.advanceTimersByTimeAsync(0)
    const ollama = useOllama()
    up = false
    await expect(ollama.checkOllamaStatus()).resolves.toBe(false)
    expect(ollama.availableModels.value).toHaveLength(2)
    expect(ollama.initializationError.value).toBe(
      'Ollama is not available. Please ensure it is running.',
    )

    up = true
    listing = () => Promise.reject('error sending request: connection refused')
    await expect(ollama.checkOllamaStatus()).resolves.toBe(false)
    expect(ollama.availableModels.value).toEqual([])
    expect(ollama.initializationError.value).toBe('error sending request: connection refused')
  })

  // The HTTP client's texts for a server that cannot be reached, today's and with the cause
  // reworded, against failures of a server that did answer.
  const url = 'error sending request for url (http://127.0.0.1:1/api/tags): '
  it.each([
    ['model list unreadable', 'Invalid response format', true],
    ['body unreadable', 'error decoding response body for url (http://x/api/tags): EOF', true],
    ['connection lost', 'error sending request: connection reset', false],
    ['network down', 'network unreachable', false],
    [
      'refused',
      url + "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
      false,
    ],
    [
      'no route',
      url + 'Failed to connect to 192.0.2.1 port 11434 after 3 ms: No route to host',
      false,
    ],
    ['name not found', url + 'Could not resolve host: nowhere.invalid', false],
    [
      'timed out',
      url + 'Operation timed out after 30001 milliseconds with 0 bytes received',
      false,
    ],
    ['refused, reworded', url + 'connection refused', false],
  ])('a failed refresh (%s: %s) leaves the flag at %s', async (_, failure, stillAvailable) => {
    const { useOllama } = await loadService({ check_ollama: () => 'available' })
    await vi.advanceTimersByTimeAsync(0)
    const ollama = useOllama()
    ollama.isOllamaAvailable.value = true
    installFakeHost({ list_ollama_models: () => Promise.reject(failure) })
    await expect(ollama.refreshModels()).resolves.toEqual([])
    expect(ollama.isOllamaAvailable.value).toBe(stillAvailable)
    expect(ollama.initializationError.value).toBe(failure)
  })

  it('a server that cannot be reached is unavailable until a check finds it, which clears the error', async () => {
    let reachable = true
    const unreachable =
      "error sending request for url (http://127.0.0.1:1/api/generate): Couldn't connect to server"
    const { host, useOllama } = await loadService({
      check_ollama: () => (reachable ? 'available' : 'unavailable'),
      list_ollama_models: () => (reachable ? MODELS : Promise.reject(unreachable)),
      generate_ollama_text: () => Promise.reject(unreachable),
    })
    await vi.advanceTimersByTimeAsync(0)
    const ollama = useOllama()
    expect(ollama.isOllamaAvailable.value).toBe(true)

    reachable = false
    await expect(ollama.generateText('llama2', 'hi')).rejects.toThrow(unreachable)
    expect(ollama.isOllamaAvailable.value).toBe(false)
    ollama.isOllamaAvailable.value = true
    await ollama.refreshModels()
    expect(ollama.isOllamaAvailable.value).toBe(false)
    expect(ollama.initializationError.value).toBe(unreachable)

    reachable = true
    const checks = host.callsOf('check_ollama').length
    await vi.advanceTimersByTimeAsync(1000)
    expect(host.callsOf('check_ollama').length).toBe(checks + 1)
    expect(ollama.isOllamaAvailable.value).toBe(true)
    expect(ollama.initializationError.value).toBe(null)
    expect(ollama.availableModels.value.map((m) => m.name)).toEqual(['llama2:latest', 'mistral:7b'])
  })

  it('generateText rejects with an Error carrying the command text', async () => {
    const { useOllama } = await loadService({
      check_ollama: () => 'available',
      list_ollama_models: () => MODELS,
      generate_ollama_text: () => Promise.reject('model "nope" not found, try pulling it first'),
    })
    await vi.advanceTimersByTimeAsync(0)
    const failure = await useOllama()
      .generateText('nope', 'hi')
      .catch((e) => e)
    expect(failure).toBeInstanceOf(Error)
    expect(failure.message).toBe('model "nope" not found, try pulling it first')
    expect(useOllama().isOllamaAvailable.value).toBe(true)
  })

  it('generateText without a server rejects before sending', async () => {
    const { host, useOllama } = await loadService({ check_ollama: () => 'unavailable' })
    await vi.advanceTimersByTimeAsync(0)
    await expect(useOllama().generateText('llama2', 'hi')).rejects.toThrow(
      'Ollama is not available. Please ensure Ollama is running.',
    )
    expect(host.callsOf('generate_ollama_text')).toHaveLength(0)
  })

  it.each([
    [
      'an address',
      JSON.stringify({ ollamaAddress: 'http://127.0.0.1:5555', lastUpdated: 1 }),
      'http://127.0.0.1:5555',
    ],
    ['an empty address', JSON.stringify({ ollamaAddress: '' }), 'http://localhost:11434'],
    ['no entry', null, 'http://localhost:11434'],
    ['a broken entry', '{not json', 'http://localhost:11434'],
  ])('with %s in "settings" checks at the right address', async (_, stored, address) => {
    if (stored !== null) localStorage.setItem('settings', stored)
    const { host } = await loadService({ check_ollama: () => 'unavailable' })
    expect(host.callsOf('check_ollama')[0].args).toEqual({ address })
  })

  it('logs a broken "settings" entry', async () => {
    localStorage.setItem('settings', '{not json')
    await loadService({ check_ollama: () => 'unavailable' })
    expect(console.error).toHaveBeenCalledWith('Error reading Ollama address:', expect.anything())
  })
})
