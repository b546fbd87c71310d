import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import Toast from '../components/Toast.vue'
import { useToast } from './useToast.js'

// A page that shows toasts the way the canvas and the Settings page do.
const ToastPage = {
  setup() {
    const { toast, hideToast } = useToast()
    return () =>
      h(Toast, {
        message: toast.message,
        type: toast.type,
        duration: toast.duration,
        visible: toast.visible,
        shown: toast.shown,
        onClose: hideToast,
      })
  },
}

const shown = () => document.querySelector('.toast-container')

describe('useToast with a Toast on the page', () => {
  let wrapper
  beforeEach(() => {
    vi.useFakeTimers()
    useToast().hideToast()
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = undefined
    useToast().hideToast()
    vi.useRealTimers()
  })

  it.each([
    ['showSuccess', 'success', '✓', 1500],
    ['showError', 'error', '✕', 3000],
    ['showInfo', 'info', 'ℹ', 2000],
    ['showToast', 'info', 'ℹ', 2000],
  ])('%s with only a message shows a %s toast for %i ms', async (member, type, icon, duration) => {
    wrapper = mount(ToastPage, { attachTo: document.body })
    useToast()[member]('Saved the flow')
    await nextTick()
    expect(shown().classList.contains(type)).toBe(true)
    expect(shown().querySelector('.toast-icon').textContent).toBe(icon)
    expect(shown().querySelector('.toast-message').textContent).toBe('Saved the flow')
    await vi.advanceTimersByTimeAsync(duration - 1)
    expect(shown()).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(shown()).toBeNull()
    expect(useToast.toast.visible).toBe(false)
  })

  it('sets message, type and duration before showing, on the one shared state', () => {
    const { showError } = useToast()
    const before = useToast.toast.shown
    showError('Failed', 4000)
    expect(useToast().toast).toEqual({
      message: 'Failed',
      type: 'error',
      visible: true,
      duration: 4000,
      shown: before + 1,
    })
    expect(useToast.toast).toBe(useToast().toast)
  })

  // Every message gets its own whole duration from when it is shown.
  it.each([
    {
      name: 'a second show while visible replaces the text and starts its own time',
      first: ['showSuccess', 'first'],
      second: ['showError', 'second'],
      lasts: 3000,
    },
    {
      name: 'the same message shown again starts its time afresh',
      first: ['showSuccess', 'Saved', 1000],
      second: ['showSuccess', 'Saved', 1000],
      lasts: 1000,
    },
  ])('$name', async ({ first: [member, ...args], second: [again, ...more], lasts }) => {
    wrapper = mount(ToastPage, { attachTo: document.body })
    useToast()[member](...args)
    await vi.advanceTimersByTimeAsync(900)
    useToast()[again](...more)
    await nextTick()
    expect(shown().textContent).toContain(more[0])
    await vi.advanceTimersByTimeAsync(lasts - 1)
    expect(shown().textContent).toContain(more[0])
    await vi.advanceTimersByTimeAsync(1)
    expect(shown()).toBeNull()
  })

  it('a Toast created while a message is visible shows it its whole time, and later ones too', async () => {
    const { showInfo, showSuccess } = useToast()
    showInfo('left over from another page', 2000)
    await vi.advanceTimersByTimeAsync(1500)
    wrapper = mount(ToastPage, { attachTo: document.body })
    await vi.advanceTimersByTimeAsync(1999)
    expect(shown().textContent).toContain('left over from another page')
    await vi.advanceTimersByTimeAsync(1)
    expect(shown()).toBeNull()
    showSuccess('newer')
    await nextTick()
    expect(shown().textContent).toContain('newer')
    await vi.advanceTimersByTimeAsync(1500)
    expect(shown()).toBeNull()
  })

  it('a message replaced just before its time keeps the newer one up', async () => {
    wrapper = mount(ToastPage, { attachTo: document.body })
    const { showSuccess, showInfo } = useToast()
    showSuccess('first', 1000)
    await vi.advanceTimersByTimeAsync(999)
    showInfo('second', 2000)
    await vi.advanceTimersByTimeAsync(1)
    expect(shown().textContent).toContain('second')
    await vi.advanceTimersByTimeAsync(1998)
    expect(shown().textContent).toContain('second')
    await vi.advanceTimersByTimeAsync(1)
    expect(shown()).toBeNull()
  })

  it('drops the close event of a Toast that is no longer mounted', async () => {
    const onClose = vi.fn()
    wrapper = mount(Toast, { props: { message: 'bye', visible: false, onClose } })
    await wrapper.setProps({ visible: true })
    wrapper.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(5000)
    expect(onClose).not.toHaveBeenCalled()
  })
})

describe('Toast on its own', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('closes after 3000 ms without a duration property', async () => {
    const wrapper = mount(Toast, { props: { message: 'plain', visible: false } })
    await wrapper.setProps({ visible: true })
    await vi.advanceTimersByTimeAsync(2999)
    expect(wrapper.emitted('close')).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper.emitted('close')).toHaveLength(1)
    wrapper.unmount()
  })

  it('shows the info icon and no coloured class for an unknown type', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const wrapper = mount(Toast, { props: { message: 'odd', type: 'warning', visible: true } })
    const container = document.querySelector('.toast-container')
    expect(container.querySelector('.toast-icon').textContent).toBe('ℹ')
    expect(['success', 'error', 'info'].some((c) => container.classList.contains(c))).toBe(false)
    wrapper.unmount()
  })
})
