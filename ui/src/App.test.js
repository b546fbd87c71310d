import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { deferred, installFakeHost } from './test-support/fakeHost.js'

// App and the Ollama service share module state, so each case loads them afresh.
async function mountAt(path, handlers) {
  vi.resetModules()
  // The editor reads its flow anew, and leaves for the Sessions page unless there is one.
  installFakeHost({ get_flow: ({ id }) => ({ id, name: 'Flow', data: '[]' }), ...handlers })
  const { default: App } = await import('./App.vue')
  if (path === '/editor') {
    const { useFlowStore } = await import('./composables/useFlowStore.js')
    useFlowStore().setCurrentFlow({ id: 'flow-1', name: 'Flow', data: [] })
  }
  const { createAppRouter } = await import('./router/index.js')
  const router = createAppRouter(createMemoryHistory())
  router.push(path)
  await router.isReady()
  const wrapper = mount(App, { global: { plugins: [router] } })
  await flushPromises()
  return { wrapper, router }
}

const noServer = { check_ollama: () => 'unavailable' }
const server = { check_ollama: () => 'available', list_ollama_models: () => [] }

describe('App frame', () => {
  let wrapper
  // The first transform of the pages (the canvas library among them) is slow on a busy machine.
  beforeAll(async () => {
    await Promise.all([import('./App.vue'), import('./router/index.js')])
  }, 60000)
  beforeEach(() => {
    vi.useFakeTimers()
    for (const level of ['log', 'warn', 'error'])
      vi.spyOn(console, level).mockImplementation(() => {})
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.clearAllTimers()
    vi.useRealTimers()
  })

  it.each([
    ['/', noServer, true, true],
    ['/sessions', noServer, true, false],
    ['/settings', noServer, true, false],
    ['/help', noServer, true, false],
    ['/editor', noServer, false, false],
    ['/', server, true, false],
    ['/no-such-page', noServer, true, false],
  ])('at %s (%o) shows header %s and banner %s', async (path, handlers, header, banner) => {
    ;({ wrapper } = await mountAt(path, handlers))
    expect(wrapper.find('header').exists()).toBe(header)
    expect(wrapper.get('main').classes('no-header')).toBe(!header)
    expect(wrapper.find('.ollama-banner').exists()).toBe(banner)
  })

  it('shows no banner before the first check has finished', async () => {
    const pending = deferred()
    ;({ wrapper } = await mountAt('/', { check_ollama: () => pending.promise }))
    const { useOllama } = await import('./composables/useOllama.js')
    useOllama().isInitialized.value = false
    await flushPromises()
    expect(wrapper.find('.ollama-banner').exists()).toBe(false)
  })

  it('draws the header links in order and the banner text', async () => {
    ;({ wrapper } = await mountAt('/', noServer))
    expect(wrapper.get('.logo-link').attributes('href')).toBe('/')
    expect(wrapper.get('.app-logo').attributes('alt')).toBe('Cobalt Relay Logo')
    expect(wrapper.findAll('nav a').map((a) => [a.text(), a.attributes('href')])).toEqual([
      ['Sessions', '/sessions'],
      ['Settings', '/settings'],
      ['Help', '/help'],
    ])
    const banner = wrapper.get('.ollama-banner')
    expect(banner.get('h3').text()).toBe('Ollama Not Detected')
    expect(banner.get('img').attributes('alt')).toBe('Ollama Logo')
    expect(banner.findAll('li').map((li) => li.text())).toEqual([
      'Install Ollama from ollama.com',
      'Start Ollama on your system',
      'Pull your first model with: ollama pull llama2',
    ])
    const link = banner.get('a')
    expect([link.attributes('target'), link.attributes('rel')]).toEqual(['_blank', 'noopener'])
  })

  it('follows the route: the banner goes on leaving home and the header on the editor', async () => {
    let router
    ;({ wrapper, router } = await mountAt('/', noServer))
    await router.push('/sessions')
    expect(wrapper.find('.ollama-banner').exists()).toBe(false)
    expect(wrapper.get('nav a.router-link-active').text()).toBe('Sessions')
    await router.push('/editor')
    expect(wrapper.find('header').exists()).toBe(false)
    await router.push('/')
    expect(wrapper.find('.ollama-banner').exists()).toBe(true)
  })
})
