import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { startApp } from './bootstrap.js'

describe('startApp', () => {
  beforeEach(() => {
    for (const level of ['log', 'warn', 'error'])
      vi.spyOn(console, level).mockImplementation(() => {})
    window.__HOST_INITIALIZED__ = false
  })
  afterEach(() => delete window.__HOST_INITIALIZED__)

  it('records the step outcome and mounts on #app', async () => {
    const app = { mount: vi.fn() }
    await startApp(app)
    expect(window.__HOST_INITIALIZED__).toBe(false)
    expect(app.mount).toHaveBeenCalledExactlyOnceWith('#app')
    expect(console.log).toHaveBeenCalledWith(
      'cobalthost plugin initialization failed or not applicable',
    )
    expect(console.log).toHaveBeenLastCalledWith('Vue app mounted successfully')
  })

  it('mounts all the same after an error', async () => {
    const failure = new Error('render failed')
    const app = {
      mount: vi.fn().mockImplementationOnce(() => {
        throw failure
      }),
    }
    await startApp(app)
    expect(app.mount).toHaveBeenCalledTimes(2)
    expect(console.error).toHaveBeenCalledWith('Error during initialization:', failure)
    expect(console.log).toHaveBeenLastCalledWith('Vue app mounted after initialization error')
  })
})
