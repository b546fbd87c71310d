import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { deferred, installFakeHost } from '../test-support/fakeHost.js'
import { useToast } from '../composables/useToast.js'
import { DEFAULT_PROVIDER_CONFIG, STORAGE_KEY } from '../composables/useProviderConfig.js'
import SettingsView from './SettingsView.vue'
import { beforeClose } from '../host/beforeClose.js'

// The service polls from the moment it is imported; the page needs only its default address.
vi.mock('../composables/useOllama.js', () => ({ DEFAULT_OLLAMA_ADDRESS: 'http://localhost:11434' }))

const ORDER = [
  'openai_api_key',
  'anthropic_api_key',
  'perplexity_api_key',
  'gemini_api_key',
  'mistral_api_key',
  'ollama_address',
]
const SECRETS = ['sk-open-secret', 'sk-ant-secret', 'pplx-secret', 'AIza-secret', 'mistral-secret']

// A settings table in memory; `failGet` and `failSave` name keys whose calls reject.
function settingsTable(values = {}, { failGet = [], failSave = [] } = {}) {
  const table = new Map(Object.entries(values))
  return {
    table,
    handlers: {
      get_setting: ({ key }) =>
        failGet.includes(key) ? Promise.reject('database is locked') : (table.get(key) ?? null),
      save_setting: ({ key, value }) => {
        if (failSave.includes(key))
          return Promise.reject('Error saving setting ' + key + ': disk I/O error')
        table.set(key, value)
        return null
      },
    },
  }
}

// Every console line as one text, level first.
function consoleLines() {
  const lines = []
  for (const level of ['log', 'warn', 'error']) {
    vi.spyOn(console, level).mockImplementation((...parts) => {
      lines.push(
        level + ' ' + parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p))).join(' '),
      )
    })
  }
  return lines
}

describe('SettingsView', () => {
  let wrapper
  let lines
  beforeEach(() => {
    localStorage.clear()
    lines = consoleLines()
    useToast().hideToast()
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.unstubAllGlobals()
  })

  async function open(values, failures) {
    const db = settingsTable(values, failures)
    const host = installFakeHost(db.handlers)
    wrapper = mount(SettingsView)
    await flushPromises()
    return { db, host }
  }

  const field = (id) => wrapper.get('#' + id)
  const mirror = () => JSON.parse(localStorage.getItem('settings'))

  // Types the text and leaves the field: one input event, then one change event.
  async function change(id, value) {
    field(id).element.value = value
    await field(id).trigger('input')
    await field(id).trigger('change')
    await flushPromises()
  }

  it('mounts in order with exactly these console lines, never a key value', async () => {
    const { host } = await open({
      openai_api_key: SECRETS[0],
      ollama_address: 'http://127.0.0.1:9999',
    })
    expect(host.callsOf('get_setting').map((c) => c.args.key)).toEqual(ORDER)
    const got = (key) => [
      'log Attempting to get ' + key,
      'log Invoking get_setting command for key: ' + key,
    ]
    expect(lines).toEqual([
      'log Settings view initialized',
      'log Settings view mounted',
      'log Starting provider config load',
      'log Provider config loaded: ' + JSON.stringify(DEFAULT_PROVIDER_CONFIG),
      'log Loading settings from database',
      ...got('openai_api_key'),
      'log get_setting command for openai_api_key completed successfully: Value present (not showing for security)',
      'log openai_api_key retrieved: Present (not showing for security)',
      ...['anthropic_api_key', 'perplexity_api_key', 'gemini_api_key', 'mistral_api_key'].flatMap(
        (key) => [
          ...got(key),
          'log get_setting command for ' + key + ' completed successfully: No value found',
          'log ' + key + ' retrieved: Not found',
        ],
      ),
      ...got('ollama_address'),
      'log get_setting command for ollama_address completed successfully: Value present (not showing for security)',
      'log ollama_address retrieved: http://127.0.0.1:9999',
      'log Settings saved to localStorage for backward compatibility',
      'log Settings view initialization complete',
      'log Loading state set to false',
    ])
  })

  it('shows what is stored: keys hidden in password fields, the address in clear', async () => {
    await open(Object.fromEntries(ORDER.slice(0, 5).map((key, i) => [key, SECRETS[i]])))
    const keyInputs = wrapper.findAll('input[type="password"]')
    expect(keyInputs.map((i) => i.element.value)).toEqual(SECRETS.slice(0, 4))
    expect(field('ollama_address').element.value).toBe('http://localhost:11434')
    expect(lines.filter((line) => SECRETS.some((secret) => line.includes(secret)))).toEqual([])
  })

  it('lays out the four key groups, the Ollama section and the version', async () => {
    await open({})
    expect(wrapper.get('h1').text()).toBe('Settings')
    expect(wrapper.findAll('h2').map((h) => h.text())).toEqual([
      'API Keys',
      'Ollama Settings',
      'About',
    ])
    const groups = wrapper.findAll('.settings-section')[0].findAll('.form-group')
    expect(
      groups.map((g) => [
        g.get('label').text(),
        g.get('input').attributes('placeholder'),
        g.get('input').attributes('type'),
      ]),
    ).toEqual([
      ['OpenAI API Key', 'sk-...', 'password'],
      ['Anthropic API Key', 'sk-ant-...', 'password'],
      ['Perplexity API Key', 'pplx-...', 'password'],
      ['Google Gemini API Key', 'AIza...', 'password'],
    ])
    for (const group of groups) {
      const page = group.get('.key-page').text()
      expect(page).toMatch(/^https:\/\/\S+$/)
      const help = group.get('.help-text').text().replace(/\s+/g, ' ')
      expect(help.replace(page, '|').replace(/ ?\| ?/, '|')).toBe('Get your API key from|Copy Link')
      expect(group.get('.copy-btn').attributes('title')).toBe('Copy link')
    }
    expect(wrapper.get('label[for="ollama_address"]').text()).toBe('Ollama Address')
    expect(field('ollama_address').attributes('placeholder')).toBe('http://localhost:11434')
    expect(wrapper.findAll('.help-text').at(-1).text()).toBe(
      'The address where your Ollama instance is running. Default: http://localhost:11434',
    )
    expect(wrapper.get('.version').text()).toBe('Version: 1.0.0')
  })

  it('first visit: empty keys, the default address, the mirror and the provider table written', async () => {
    await open({})
    expect(wrapper.findAll('input[type="password"]').map((i) => i.element.value)).toEqual([
      '',
      '',
      '',
      '',
    ])
    expect(field('ollama_address').element.value).toBe('http://localhost:11434')
    expect(mirror().ollamaAddress).toBe('http://localhost:11434')
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY))).toEqual(DEFAULT_PROVIDER_CONFIG)
  })

  it('the mirror is exactly the address and the time, replacing an earlier entry whole', async () => {
    localStorage.setItem(
      'settings',
      JSON.stringify({ ollamaAddress: 'http://old:1', openaiKey: 'sk-leak', theme: 'x' }),
    )
    await open({ openai_api_key: SECRETS[0], ollama_address: 'http://db:2' })
    const text = localStorage.getItem('settings')
    const value = JSON.parse(text)
    expect(Object.keys(value)).toEqual(['ollamaAddress', 'lastUpdated'])
    expect(value.ollamaAddress).toBe('http://db:2')
    expect(value.lastUpdated).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(text).not.toContain('sk-')
  })

  it.each([
    ['a stored empty address', { ollama_address: '' }, 'http://mirror:1', 'http://localhost:11434'],
    [
      'no stored address, whatever the mirror held',
      {},
      'http://mirror:1',
      'http://localhost:11434',
    ],
    ['a stored address', { ollama_address: 'http://db:3' }, 'http://mirror:1', 'http://db:3'],
  ])('the database is authoritative: %s', async (_, values, mirrored, shown) => {
    localStorage.setItem('settings', JSON.stringify({ ollamaAddress: mirrored }))
    await open(values)
    expect(field('ollama_address').element.value).toBe(shown)
    expect(mirror().ollamaAddress).toBe(shown)
  })

  it('shows the mirrored address at once, before the database answers', async () => {
    localStorage.setItem('settings', JSON.stringify({ ollamaAddress: 'http://mirror:1' }))
    const pending = deferred()
    installFakeHost({ get_setting: () => pending.promise })
    wrapper = mount(SettingsView)
    await flushPromises()
    expect(field('ollama_address').element.value).toBe('http://mirror:1')
    expect(lines).toContain('log Loading initial settings from localStorage for immediate display')
    pending.resolve(null)
    await flushPromises()
  })

  it('a failed read keeps the field, is reported and falls back to the mirror', async () => {
    localStorage.setItem('settings', JSON.stringify({ ollamaAddress: 'http://mirror:1' }))
    await open({ openai_api_key: SECRETS[0] }, { failGet: ['anthropic_api_key', 'ollama_address'] })
    expect(lines).toContain('error Error getting anthropic_api_key: database is locked')
    expect(lines).toContain('error Error getting ollama_address: database is locked')
    expect(lines).toContain(
      'log Some database settings failed to load, using localStorage as fallback',
    )
    expect(field('anthropic_api_key').element.value).toBe('')
    expect(field('openai_api_key').element.value).toBe(SECRETS[0])
    expect(field('ollama_address').element.value).toBe('http://mirror:1')
    expect(lines.at(-1)).toBe('log Loading state set to false')
  })

  it('a change saves all six settings in order as typed, then the mirror and the toast', async () => {
    const { host, db } = await open({ mistral_api_key: SECRETS[4] })
    await change('gemini_api_key', '  AIza-typed  ')
    expect(host.callsOf('save_setting').map((c) => c.args)).toEqual([
      { key: 'openai_api_key', value: '' },
      { key: 'anthropic_api_key', value: '' },
      { key: 'perplexity_api_key', value: '' },
      { key: 'gemini_api_key', value: '  AIza-typed  ' },
      { key: 'mistral_api_key', value: SECRETS[4] },
      { key: 'ollama_address', value: 'http://localhost:11434' },
    ])
    expect(db.table.get('mistral_api_key')).toBe(SECRETS[4])
    expect(lines).toContain('log Saving gemini_api_key...')
    expect(lines).toContain('log gemini_api_key saved successfully')
    expect(useToast.toast).toMatchObject({
      message: 'Settings saved successfully',
      type: 'success',
      duration: 2000,
      visible: true,
    })
    expect(
      lines.filter((line) => line.includes('AIza-typed') || line.includes(SECRETS[4])),
    ).toEqual([])
  })

  it('saves strictly one after another', async () => {
    const gates = []
    const host = installFakeHost({
      get_setting: () => null,
      save_setting: () => {
        const gate = deferred()
        gates.push(gate)
        return gate.promise
      },
    })
    wrapper = mount(SettingsView)
    await flushPromises()
    await field('openai_api_key').trigger('change')
    for (let i = 0; i < 6; i++) {
      await flushPromises()
      expect(host.callsOf('save_setting')).toHaveLength(i + 1)
      gates[i].resolve(null)
    }
    await flushPromises()
    expect(host.callsOf('save_setting').map((c) => c.args.key)).toEqual(ORDER)
  })

  it('one failing save: the others are still made and an error toast says why', async () => {
    const { host, db } = await open({}, { failSave: ['perplexity_api_key'] })
    await change('ollama_address', 'http://127.0.0.1:7777')
    expect(host.callsOf('save_setting').map((c) => c.args.key)).toEqual(ORDER)
    expect(db.table.get('ollama_address')).toBe('http://127.0.0.1:7777')
    expect(lines).toContain(
      'error Error saving perplexity_api_key: Error saving setting perplexity_api_key: disk I/O error',
    )
    expect(mirror().ollamaAddress).toBe('http://127.0.0.1:7777')
    expect(useToast.toast).toMatchObject({
      message:
        'Settings could not be saved: Error saving setting perplexity_api_key: disk I/O error',
      type: 'error',
      duration: 3000,
      visible: true,
    })
  })

  it('a database refusing every write: the error toast, and the mirror still written', async () => {
    const { host } = await open({}, { failSave: ORDER })
    await change('openai_api_key', 'sk-never-stored')
    expect(host.callsOf('save_setting')).toHaveLength(6)
    expect(mirror().ollamaAddress).toBe('http://localhost:11434')
    expect(useToast.toast).toMatchObject({
      message: 'Settings could not be saved: Error saving setting openai_api_key: disk I/O error',
      type: 'error',
      duration: 3000,
    })
  })

  it('typing alone saves nothing', async () => {
    const { host } = await open({})
    field('openai_api_key').element.value = 'sk-typing'
    await field('openai_api_key').trigger('input')
    await flushPromises()
    expect(host.callsOf('save_setting')).toEqual([])
  })

  // Typed into a field that still has the focus: no change event has come.
  describe('a change not yet saved goes with the page', () => {
    it.each([
      ['nothing typed', null, 0, 0],
      ['a key typed', 'sk-typed', 0, 1],
      ['a key typed, its first save refused', 'sk-typed', 1, 2],
    ])('%s: the close hook stores it, then answers true', async (_, typed, refusals, runs) => {
      const { db } = await open({})
      const save = db.handlers.save_setting
      db.handlers.save_setting = (args) =>
        args.key === 'openai_api_key' && refusals-- > 0
          ? Promise.reject('database is locked')
          : save(args)
      if (typed !== null) {
        field('openai_api_key').element.value = typed
        await field('openai_api_key').trigger('input')
      }
      expect(await beforeClose()).toBe(true)
      expect(db.table.get('openai_api_key')).toBe(typed ?? undefined)
      expect(lines.filter((line) => line === 'log saveSettings called')).toHaveLength(runs)
    })

    it('leaving the page ends the hook: a later close saves nothing of it', async () => {
      const { host } = await open({})
      field('openai_api_key').element.value = 'sk-typed'
      await field('openai_api_key').trigger('input')
      wrapper.unmount()
      wrapper = null
      expect(await beforeClose()).toBe(true)
      expect(host.callsOf('save_setting')).toEqual([])
    })
  })

  it('a setting whose read failed is left out of the saves, so its stored key survives', async () => {
    const { host, db } = await open(
      { anthropic_api_key: SECRETS[1] },
      { failGet: ['anthropic_api_key'] },
    )
    await change('openai_api_key', 'sk-new')
    expect(host.callsOf('save_setting').map((c) => c.args.key)).toEqual(
      ORDER.filter((k) => k !== 'anthropic_api_key'),
    )
    expect(db.table.get('anthropic_api_key')).toBe(SECRETS[1])
    expect(useToast.toast.message).toBe('Settings saved successfully')
    await change('openai_api_key', 'sk-newer')
    expect(db.table.get('anthropic_api_key')).toBe(SECRETS[1])
  })

  it('once the person types into a field whose read failed, that value is saved', async () => {
    const { db } = await open({ anthropic_api_key: SECRETS[1] }, { failGet: ['anthropic_api_key'] })
    await change('anthropic_api_key', 'sk-ant-replacement')
    expect(db.table.get('anthropic_api_key')).toBe('sk-ant-replacement')
  })

  it('a change before the load has answered saves only what it may', async () => {
    const pending = deferred()
    const db = settingsTable({ openai_api_key: SECRETS[0] })
    const host = installFakeHost({
      ...db.handlers,
      get_setting: (args) => pending.promise.then(() => db.handlers.get_setting(args)),
    })
    wrapper = mount(SettingsView)
    await flushPromises()
    await change('gemini_api_key', 'AIza-early')
    expect(host.callsOf('save_setting').map((c) => c.args)).toEqual([
      { key: 'gemini_api_key', value: 'AIza-early' },
    ])
    expect(db.table.get('openai_api_key')).toBe(SECRETS[0])
    pending.resolve()
    await flushPromises()
  })

  it('Copy Link puts the key page on the clipboard and says Copied! for 1500 ms', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
    await open({})
    await wrapper.findAll('.copy-btn')[1].trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(wrapper.findAll('.key-page')[1].text())
    expect(writeText.mock.calls[0][0]).toMatch(/^https:\/\//)
    expect(useToast.toast).toMatchObject({ message: 'Copied!', duration: 1500, visible: true })
  })

  it('a clipboard failure is only printed', async () => {
    const failure = new Error('denied')
    vi.stubGlobal('navigator', {
      ...navigator,
      clipboard: { writeText: vi.fn().mockRejectedValue(failure) },
    })
    await open({})
    await wrapper.get('.copy-btn').trigger('click')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('Failed to copy text: ', failure)
    expect(useToast.toast.visible).toBe(false)
  })
})
