import { afterEach, describe, expect, test } from 'vitest'
import { useNodeRegistry } from './useNodeRegistry.js'

describe('useNodeRegistry', () => {
  afterEach(() => useNodeRegistry().clearRegistry())

  test('every caller sees one registry; a later entry replaces an earlier one', () => {
    const a = useNodeRegistry()
    const b = useNodeRegistry()
    const first = { executePrompt: () => 1 }
    const second = { executePrompt: () => 2 }
    a.registerNode('node-1', first)
    expect(b.getNode('node-1')).toStrictEqual(first)
    b.registerNode('node-1', second)
    expect(a.getNode('node-1').executePrompt()).toBe(2)
  })

  test('unregister and clear remove entries; an unknown id gives nothing', () => {
    const { registerNode, unregisterNode, getNode, clearRegistry } = useNodeRegistry()
    registerNode('a', { sourceText: 'x' })
    registerNode('b', { sourceText: 'y' })
    unregisterNode('a')
    expect(getNode('a')).toBeUndefined()
    expect(getNode('b')).toEqual({ sourceText: 'y' })
    clearRegistry()
    expect(getNode('b')).toBeUndefined()
    expect(getNode('never')).toBeUndefined()
  })
})
