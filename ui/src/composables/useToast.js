import { reactive } from 'vue'

// The one transient message of the whole interface, shared by every caller.
const toast = reactive({
  message: '',
  type: 'info',
  visible: false,
  duration: 2000,
  // One more with every show, so that a Toast tells a message shown again from the one before.
  shown: 0,
})

export function useToast() {
  function showToast(message, type = 'info', duration = 2000) {
    toast.message = message
    toast.type = type
    toast.duration = duration
    toast.shown += 1
    toast.visible = true
  }

  function hideToast() {
    toast.visible = false
  }

  return {
    toast,
    showToast,
    hideToast,
    showSuccess: (message, duration = 1500) => showToast(message, 'success', duration),
    showError: (message, duration = 3000) => showToast(message, 'error', duration),
    showInfo: (message, duration = 2000) => showToast(message, 'info', duration),
  }
}

useToast.toast = toast
