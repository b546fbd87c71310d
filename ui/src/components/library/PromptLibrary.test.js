import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { installFakeHost } from '../../test-support/fakeHost.js'
import PromptLibrary from './PromptLibrary.vue'

// A prompts table in memory that answers like the backend: newest first, ids never reused.
function promptsTable(rows = []) {
  let nextId = rows.length + 1
  let clock = 100
  const table = [...rows]
  return {
    table,
    handlers: {
      get_all_prompts: () => [...table].sort((a, b) => b.created_at - a.created_at),
      save_prompt: (args) => {
        clock += 1
        table.push({
          id: nextId++,
          name: args.name,
          prompt: args.prompt,
          model_provider: args.modelProvider,
          model: args.model,
          model_config: args.modelConfig,
          created_at: clock,
          updated_at: clock,
        })
        return null
      },
      delete_prompt: ({ id }) => {
        const at = table.findIndex((row) => row.id === id)
        if (at >= 0) table.splice(at, 1)
        return null
      },
    },
  }
}

const stored = (id, name, prompt, created_at, model_config = '{"temperature":0.7}') => ({
  id,
  name,
  prompt,
  model_provider: 'ollama',
  model: 'llama2:latest',
  model_config,
  created_at,
  updated_at: created_at,
})

describe('PromptLibrary', () => {
  let wrapper
  beforeEach(() => {
    for (const level of ['log', 'warn', 'error'])
      vi.spyOn(console, level).mockImplementation(() => {})
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.unstubAllGlobals()
  })

  async function open(rows, extra = {}) {
    const db = promptsTable(rows)
    const host = installFakeHost({ ...db.handlers, ...extra })
    wrapper = mount(PromptLibrary)
    await flushPromises()
    return { db, host }
  }

  const names = () => wrapper.findAll('.prompt-name').map((n) => n.text())

  it('shows the empty state with its hint when nothing is saved', async () => {
    await open([])
    expect(wrapper.get('h2').text()).toBe('Prompt Library')
    expect(wrapper.get('.close-btn').attributes('title')).toBe('Close library')
    expect(wrapper.get('.library-description').text()).toBe('Save and reuse your favorite prompts')
    expect(wrapper.get('.empty-icon').text()).toBe('📚')
    expect(wrapper.get('.empty-title').text()).toBe('No saved prompts yet')
    expect(wrapper.get('.empty-hint').text()).toBe('Click the 💾 button on a node to save it here.')
    expect(wrapper.findAll('.prompt-item')).toHaveLength(0)
  })

  it('lists each prompt with its model line and a preview cut after 100 units', async () => {
    await open([stored(1, 'Short', 'a'.repeat(100), 10), stored(2, 'Long', 'b'.repeat(101), 20)])
    const items = wrapper.findAll('.prompt-item')
    expect(names()).toEqual(['Long', 'Short'])
    expect(items[0].get('.prompt-model').text()).toBe('ollama - llama2:latest')
    expect(items[0].get('.prompt-preview').text()).toBe('b'.repeat(100) + '...')
    expect(items[1].get('.prompt-preview').text()).toBe('a'.repeat(100))
    expect(items[0].findAll('button').map((b) => [b.text(), b.attributes('title')])).toEqual([
      ['🗑️ Delete', 'Remove prompt'],
      ['Add to Flow', 'Add to flow'],
    ])
    expect(console.log).toHaveBeenCalledWith('PromptLibrary: Loading prompts from database')
  })

  it('a row whose settings are not JSON is listed with the defaults beside the others', async () => {
    await open([
      stored(1, 'Good', 'x', 10),
      stored(2, 'Broken', 'y', 20, '{oops'),
      stored(3, 'Newest', 'z', 30),
    ])
    expect(names()).toEqual(['Newest', 'Broken', 'Good'])
    expect(console.error).not.toHaveBeenCalled()
    expect(console.warn).toHaveBeenCalledTimes(1)
    expect(console.warn.mock.calls[0]).toContain(2)
  })

  it('addPrompt saves the settings as compact text and lists the new prompt first', async () => {
    const { host, db } = await open([stored(1, 'Old', 'old text', 10)])
    const modelConfig = {
      temperature: 0.3,
      maxTokens: 1000,
      topP: 1,
      frequencyPenalty: 0,
      presencePenalty: 0,
      seed: 7,
    }
    await wrapper.vm.addPrompt({
      name: 'New',
      prompt: 'new text',
      modelProvider: 'openai',
      model: 'gpt-4o',
      modelConfig,
    })
    await flushPromises()
    expect(host.callsOf('save_prompt')[0].args).toEqual({
      name: 'New',
      prompt: 'new text',
      modelProvider: 'openai',
      model: 'gpt-4o',
      modelConfig: JSON.stringify(modelConfig),
    })
    expect(db.table.at(-1).model_config).toBe(
      '{"temperature":0.3,"maxTokens":1000,"topP":1,"frequencyPenalty":0,"presencePenalty":0,"seed":7}',
    )
    expect(names()).toEqual(['New', 'Old'])
    expect(wrapper.findAll('.prompt-model')[0].text()).toBe('openai - gpt-4o')
  })

  it('addPrompt rejects with the command error text and keeps the list', async () => {
    await open([stored(1, 'Old', 'x', 10)], { save_prompt: () => Promise.reject('disk I/O error') })
    await expect(
      wrapper.vm.addPrompt({
        name: 'N',
        prompt: 'p',
        modelProvider: 'ollama',
        model: 'm',
        modelConfig: {},
      }),
    ).rejects.toBe('disk I/O error')
    expect(console.error).toHaveBeenCalledWith(
      'PromptLibrary: Error saving prompt:',
      'disk I/O error',
    )
    expect(names()).toEqual(['Old'])
  })

  it('a failed load is logged and leaves the list empty', async () => {
    await open([], { get_all_prompts: () => Promise.reject('database is locked') })
    expect(console.error).toHaveBeenCalledWith(
      'PromptLibrary: Error loading prompts:',
      'database is locked',
    )
    expect(wrapper.find('.empty-state').exists()).toBe(true)
  })

  it.each([
    ['no', false, ['Second', 'First'], []],
    ['yes', true, ['First'], [{ id: 2 }]],
  ])('Delete answered %s', async (_, answer, left, deletes) => {
    const { host } = await open([stored(1, 'First', 'a', 10), stored(2, 'Second', 'b', 20)])
    const loads = host.callsOf('get_all_prompts').length
    vi.stubGlobal('confirm', vi.fn().mockResolvedValue(answer))
    await wrapper.findAll('.delete-btn')[0].trigger('click')
    await flushPromises()
    expect(window.confirm).toHaveBeenCalledWith('Are you sure you want to remove this prompt?')
    expect(host.callsOf('delete_prompt').map((c) => c.args)).toEqual(deletes)
    expect(names()).toEqual(left)
    expect(host.callsOf('get_all_prompts')).toHaveLength(loads)
  })

  it('a failed delete keeps the entry', async () => {
    const { host } = await open([stored(1, 'Only', 'a', 10)], {
      delete_prompt: () => Promise.reject('busy'),
    })
    vi.stubGlobal('confirm', vi.fn().mockResolvedValue(true))
    await wrapper.get('.delete-btn').trigger('click')
    await flushPromises()
    expect(host.callsOf('delete_prompt')).toHaveLength(1)
    expect(console.error).toHaveBeenCalledWith('Error removing prompt:', 'busy')
    expect(names()).toEqual(['Only'])
  })

  it('Add to Flow emits add-node with the entry and then close; the click goes no further', async () => {
    const db = promptsTable([stored(5, 'Pick me', 'text', 10, '{"temperature":0.1}')])
    installFakeHost(db.handlers)
    const order = []
    wrapper = mount(PromptLibrary, {
      attachTo: document.body,
      props: {
        'onAdd-node': (prompt) => order.push(['add-node', prompt]),
        onClose: () => order.push(['close']),
      },
    })
    await flushPromises()
    const outer = vi.fn()
    document.body.addEventListener('click', outer)
    await wrapper.get('.add-btn').trigger('click')
    document.body.removeEventListener('click', outer)
    expect(order).toEqual([
      [
        'add-node',
        {
          id: 5,
          name: 'Pick me',
          prompt: 'text',
          modelProvider: 'ollama',
          model: 'llama2:latest',
          modelConfig: { temperature: 0.1 },
        },
      ],
      ['close'],
    ])
    expect(outer).not.toHaveBeenCalled()
  })

  it('the close button emits close', async () => {
    await open([])
    await wrapper.get('.close-btn').trigger('click')
    expect(wrapper.emitted().close).toHaveLength(1)
  })
})
