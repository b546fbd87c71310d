import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import CreateSessionModal from './CreateSessionModal.vue'

describe('CreateSessionModal', () => {
  let wrapper
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    wrapper?.unmount()
    vi.useRealTimers()
  })

  async function shown() {
    wrapper = mount(CreateSessionModal, { props: { show: false }, attachTo: document.body })
    await wrapper.setProps({ show: true })
    return wrapper
  }
  const input = () => wrapper.get('input')
  const createButton = () => wrapper.findAll('button').find((b) => b.text() === 'Create')

  it('is absent while hidden', () => {
    wrapper = mount(CreateSessionModal)
    expect(wrapper.find('.modal-backdrop').exists()).toBe(false)
  })

  it('shows its heading, label and field with the default name, focused and selected after 50 ms', async () => {
    await shown()
    expect(wrapper.get('h2').text()).toBe('Create New Session')
    expect(wrapper.get('label').text()).toBe('Session Name')
    expect(wrapper.get('label').attributes('for')).toBe(input().attributes('id'))
    expect(input().attributes('placeholder')).toBe('Enter session name')
    expect(input().element.value).toBe('Untitled Session')
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['Cancel', 'Create'])
    vi.advanceTimersByTime(49)
    expect(document.activeElement).not.toBe(input().element)
    vi.advanceTimersByTime(1)
    expect(document.activeElement).toBe(input().element)
    expect([input().element.selectionStart, input().element.selectionEnd]).toEqual([
      0,
      'Untitled Session'.length,
    ])
  })

  it('a name typed before the focus delay has run is neither selected nor replaced', async () => {
    await shown()
    input().element.focus()
    await input().setValue('Alp')
    input().element.setSelectionRange(3, 3)
    vi.advanceTimersByTime(50)
    expect([input().element.selectionStart, input().element.selectionEnd]).toEqual([3, 3])
    expect(input().element.value).toBe('Alp')
  })

  it('a name kept from a cancelled dialog is selected again when the dialog reopens', async () => {
    await shown()
    await input().setValue('Half typed')
    await wrapper.setProps({ show: false })
    await wrapper.setProps({ show: true })
    vi.advanceTimersByTime(50)
    expect(document.activeElement).toBe(input().element)
    expect([input().element.selectionStart, input().element.selectionEnd]).toEqual([0, 10])
  })

  it.each([
    ['the Create button', () => createButton().trigger('click')],
    ['Enter', (w) => w.get('input').trigger('keydown', { key: 'Enter' })],
  ])(
    '%s emits the trimmed name; the field is reset once the dialog closes on it',
    async (_, act) => {
      await shown()
      await input().setValue('  My flow  ')
      await act(wrapper)
      expect(wrapper.emitted().create).toEqual([['My flow']])
      await wrapper.setProps({ show: false })
      await wrapper.setProps({ show: true })
      expect(input().element.value).toBe('Untitled Session')
    },
  )

  it('while the page saves, Create is disabled and neither it nor Enter emits; a failed save keeps the name', async () => {
    await shown()
    await input().setValue('Beta')
    await createButton().trigger('click')
    await wrapper.setProps({ saving: true })
    expect(createButton().attributes('disabled')).toBeDefined()
    await createButton().trigger('click')
    await input().trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted().create).toEqual([['Beta']])
    expect(input().element.value).toBe('Beta')
    await wrapper.setProps({ saving: false })
    expect(createButton().attributes('disabled')).toBeUndefined()
    await wrapper.setProps({ show: false })
    await wrapper.setProps({ show: true })
    expect(input().element.value).toBe('Beta')
  })

  it('a blank name disables Create and Enter does nothing', async () => {
    await shown()
    await input().setValue('   ')
    expect(createButton().attributes('disabled')).toBeDefined()
    await input().trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted().create).toBeUndefined()
  })

  it.each([
    ['Esc', (w) => w.get('input').trigger('keydown', { key: 'Escape' })],
    [
      'Cancel',
      (w) =>
        w
          .findAll('button')
          .find((b) => b.text() === 'Cancel')
          .trigger('click'),
    ],
    ['the backdrop', (w) => w.get('.modal-backdrop').trigger('click')],
  ])('%s emits close and keeps the typed name', async (_, act) => {
    await shown()
    await input().setValue('Half typed')
    await act(wrapper)
    expect(wrapper.emitted().close).toHaveLength(1)
    await wrapper.setProps({ show: false })
    await wrapper.setProps({ show: true })
    expect(input().element.value).toBe('Half typed')
  })

  it('a click inside the box does not close it', async () => {
    await shown()
    await wrapper.get('.modal').trigger('click')
    await wrapper.get('h2').trigger('click')
    expect(wrapper.emitted().close).toBeUndefined()
  })
})
