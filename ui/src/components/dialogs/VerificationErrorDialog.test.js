import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import VerificationErrorDialog from './VerificationErrorDialog.vue'

const URL = 'https://platform.openai.com/settings/organization/general'

describe('VerificationErrorDialog', () => {
  let writeText
  beforeEach(() => {
    vi.useFakeTimers()
    writeText = vi.fn(() => Promise.resolve())
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.useRealTimers()
    delete navigator.clipboard
  })

  it('tells the steps in order, with the address', () => {
    const wrapper = mount(VerificationErrorDialog)
    expect(wrapper.get('h2').text()).toBe('OpenAI Account Verification Required')
    expect(wrapper.get('.dialog-content > p').text()).toBe(
      'To use the gpt-image-1 model, you need to verify your OpenAI organization.',
    )
    expect(wrapper.get('.dialog-content > p strong').text()).toBe('gpt-image-1')
    expect(wrapper.findAll('li').map((li) => li.text())).toEqual([
      `Go to: ${URL}Copy`,
      'Click the "Verify Organization" button',
      'Complete the verification process',
      'Wait up to 15 minutes for access to be granted',
    ])
    expect(wrapper.get('.settings-link').text()).toBe(URL)
    expect(wrapper.findAll('li')[1].get('strong').text()).toBe('Verify Organization')
    expect(wrapper.findAll('footer button').map((b) => b.text())).toEqual([
      'Open Organization Settings',
      'Close',
    ])
  })

  it('takes another title', () => {
    expect(
      mount(VerificationErrorDialog, { props: { title: 'Verify first' } })
        .get('h2')
        .text(),
    ).toBe('Verify first')
  })

  it.each([['.close-button'], ['.secondary-button']])('%s closes it', async (selector) => {
    const wrapper = mount(VerificationErrorDialog)
    await wrapper.get(selector).trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('copies the address and says so for 2000 ms, without the click reaching the page', async () => {
    const page = vi.fn()
    const wrapper = mount({
      components: { VerificationErrorDialog },
      template: '<div @click="page"><VerificationErrorDialog /></div>',
      methods: { page },
    })
    const copy = wrapper.get('.copy-button')
    await copy.trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(URL)
    expect(copy.text()).toBe('Copied!')
    expect(page).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1999)
    expect(copy.text()).toBe('Copied!')
    await vi.advanceTimersByTimeAsync(1)
    expect(copy.text()).toBe('Copy')
  })

  it('only logs a failed copy', async () => {
    const failure = new Error('not allowed')
    writeText.mockImplementation(() => Promise.reject(failure))
    const wrapper = mount(VerificationErrorDialog)
    await wrapper.get('.copy-button').trigger('click')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('Failed to copy link:', failure)
    expect(wrapper.get('.copy-button').text()).toBe('Copy')
    expect(wrapper.emitted('close')).toBeUndefined()
  })

  it('opens the organization settings in a new window without opener or referrer', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await mount(VerificationErrorDialog).get('.primary-button').trigger('click')
    expect(open).toHaveBeenCalledWith(URL, '_blank', 'noopener,noreferrer')
  })
})
