import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import HomeView from './HomeView.vue'

const setHidden = (value) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => value })
  document.dispatchEvent(new Event('visibilitychange'))
}

describe('HomeView background', () => {
  let wrapper
  afterEach(() => {
    wrapper?.unmount()
    setHidden(false)
  })

  it('pauses its animation while the page is hidden and resumes when shown', async () => {
    wrapper = mount(HomeView, { global: { stubs: { RouterLink: true } } })
    const root = () => wrapper.get('.home-view').classes()
    expect(root()).not.toContain('paused')
    setHidden(true)
    await nextTick()
    expect(root()).toContain('paused')
    setHidden(false)
    await nextTick()
    expect(root()).not.toContain('paused')
  })

  it('stops listening once it is gone', () => {
    const added = vi.spyOn(document, 'addEventListener')
    const removed = vi.spyOn(document, 'removeEventListener')
    wrapper = mount(HomeView, { global: { stubs: { RouterLink: true } } })
    const listener = added.mock.calls.find(([type]) => type === 'visibilitychange')?.[1]
    expect(listener).toBeTypeOf('function')
    wrapper.unmount()
    wrapper = null
    expect(removed).toHaveBeenCalledWith('visibilitychange', listener)
    added.mockRestore()
    removed.mockRestore()
  })
})
