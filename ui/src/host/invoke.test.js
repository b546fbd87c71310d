import { afterEach, describe, expect, test } from 'vitest'
import { invoke } from './invoke.js'

// A host object whose invoke declares two or three parameters; it records every argument it
// was handed, declared or not.
function hostWith(parameters) {
  const calls = []
  window.__HOST_INTERNALS__ = {
    invoke:
      parameters === 3
        ? function (_cmd, _args, _raw) {
            calls.push([...arguments])
            return 'ok'
          }
        : function (_cmd, _args) {
            calls.push([...arguments])
            return 'ok'
          },
  }
  return calls
}

const RAW = { key: 'data', text: '[{"id":"a"}]' }

describe('invoke with a raw argument', () => {
  afterEach(() => {
    delete window.__HOST_PAGE_CONFIG__
    delete window.__HOST_INTERNALS__
  })

  test.each([
    {
      name: 'a host that takes it gets the text beside the arguments',
      parameters: 3,
      config: undefined,
      handed: ['save_flow', { id: 'f' }, RAW],
    },
    {
      name: 'a host that says it takes it gets it too',
      parameters: 2,
      config: { rawArgs: true },
      handed: ['save_flow', { id: 'f' }, RAW],
    },
    {
      name: 'an older host gets the text inside the arguments',
      parameters: 2,
      config: {},
      handed: ['save_flow', { id: 'f', data: RAW.text }],
    },
  ])('$name', async ({ parameters, config, handed }) => {
    const calls = hostWith(parameters)
    if (config) window.__HOST_PAGE_CONFIG__ = config
    expect(await invoke('save_flow', { id: 'f' }, RAW)).toBe('ok')
    expect(calls).toEqual([handed])
  })

  test('a call without one hands over the command and its arguments only', async () => {
    const calls = hostWith(3)
    await invoke('get_flow', { id: 'f' })
    expect(calls).toEqual([['get_flow', { id: 'f' }]])
  })
})
