import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, stubNavigator } from '../test-support/fakeHost.js'

const GLOBALS = ['__HOST__', '__HOST_PLUGIN_DIALOG__', '__HOST_PLUGIN_FS__']
const WEBKIT_UA =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15'

// The dialog chunk is imported ahead, so the step's own import of it settles within fake time.
async function loadStep() {
  vi.resetModules()
  await import('./dialog.js').catch(() => {})
  return import('./plugins.js')
}

// Settles the step without letting any timer run.
async function settledWithoutTimers(promise) {
  let value
  let done = false
  promise.then((v) => {
    value = v
    done = true
  })
  for (let i = 0; i < 20; i++) await Promise.resolve()
  return { done, value }
}

describe('initHostPlugins', () => {
  let restoreNavigator
  beforeEach(() => {
    vi.useFakeTimers()
    for (const level of ['log', 'warn', 'error'])
      vi.spyOn(console, level).mockImplementation(() => {})
  })
  afterEach(() => {
    restoreNavigator?.()
    restoreNavigator = undefined
    for (const name of GLOBALS) delete window[name]
    vi.doUnmock('./dialog.js')
    vi.useRealTimers()
  })

  it('outside the host it says so, sets no global and resolves false without waiting', async () => {
    restoreNavigator = stubNavigator({ userAgent: WEBKIT_UA })
    const host = installFakeHost({})
    const { initHostPlugins } = await loadStep()
    const outcome = await settledWithoutTimers(initHostPlugins())
    expect(outcome).toEqual({ done: true, value: false })
    for (const name of GLOBALS) expect(window[name]).toBeUndefined()
    expect(host.calls).toEqual([])
    expect(console.log).toHaveBeenCalledWith('[HostPluginInit]', 'cobalthost detected:', 'No')
    for (const [first] of console.log.mock.calls) expect(first).toBe('[HostPluginInit]')
  })

  it('with a host object whose version query is refused it loads no service and resolves false', async () => {
    window.__HOST__ = {}
    const host = installFakeHost({
      'app.version': () => Promise.reject('Command app.version not allowed by ACL'),
    })
    const { initHostPlugins } = await loadStep()
    await expect(initHostPlugins()).resolves.toBe(false)
    expect(host.callsOf('app.version')).toHaveLength(1)
    expect(window.__HOST_PLUGIN_DIALOG__).toBeUndefined()
    expect(window.__HOST_PLUGIN_FS__).toBeUndefined()
    expect(console.error).toHaveBeenCalledWith(
      '[HostPluginInit]',
      'Failed to initialize cobalthost core API:',
      'Command app.version not allowed by ACL',
    )
  })

  it('detected by its word in the user agent, in any case, it publishes both clients', async () => {
    restoreNavigator = stubNavigator({ userAgent: WEBKIT_UA + ' CobaltHost/1.0' })
    const host = installFakeHost({ 'app.version': () => '1.0.0', 'dialog.confirm': () => true })
    const { initHostPlugins } = await loadStep()
    const step = initHostPlugins()
    expect((await settledWithoutTimers(step)).done).toBe(false) // the 500 ms verification
    await vi.advanceTimersByTimeAsync(500)
    await expect(step).resolves.toBe(true)
    expect(Object.keys(window.__HOST__)).toEqual(['invoke', 'app'])
    await expect(window.__HOST__.app.getVersion()).resolves.toBe('1.0.0')
    expect(Object.keys(window.__HOST_PLUGIN_DIALOG__).sort()).toEqual([
      'ask',
      'confirm',
      'message',
      'open',
      'save',
    ])
    expect(Object.keys(window.__HOST_PLUGIN_FS__).sort()).toEqual([
      'exists',
      'mkdir',
      'readFile',
      'writeFile',
    ])
    // The dialog client sends through the same invoke.
    await expect(
      window.__HOST_PLUGIN_DIALOG__.confirm('Delete it?', { title: 'Delete' }),
    ).resolves.toBe(true)
    expect(host.callsOf('dialog.confirm')[0].args).toEqual({
      message: 'Delete it?',
      title: 'Delete',
    })
    expect(console.log).toHaveBeenCalledWith(
      '[HostPluginInit]',
      'cobalthost plugin initialization complete; loaded: dialog, fs',
    )
  })

  it('keeps service globals that exist already and still counts them', async () => {
    const existing = { save: () => null }
    window.__HOST__ = { app: {} }
    window.__HOST_PLUGIN_DIALOG__ = existing
    installFakeHost({ 'app.version': () => '1.0.0' })
    const { initHostPlugins } = await loadStep()
    const step = initHostPlugins()
    await vi.advanceTimersByTimeAsync(500)
    await expect(step).resolves.toBe(true)
    expect(window.__HOST_PLUGIN_DIALOG__).toBe(existing)
    expect(Object.keys(window.__HOST__)).toEqual(['app']) // not replaced
  })

  it('when the dialog chunk fails to load the file-system client still counts', async () => {
    vi.doMock('./dialog.js', () => {
      throw new Error('chunk failed to load')
    })
    window.__HOST__ = {}
    installFakeHost({ 'app.version': () => '1.0.0' })
    const { initHostPlugins } = await loadStep()
    const step = initHostPlugins()
    await vi.advanceTimersByTimeAsync(500)
    await expect(step).resolves.toBe(true)
    expect(window.__HOST_PLUGIN_DIALOG__).toBeUndefined()
    expect(window.__HOST_PLUGIN_FS__).toBeDefined()
    expect(console.error).toHaveBeenCalledWith(
      '[HostPluginInit]',
      'Failed to load dialog plugin:',
      expect.any(Error),
    )
    expect(console.warn).toHaveBeenCalledWith('[HostPluginInit]', 'Dialog plugin not registered')
  })
})
