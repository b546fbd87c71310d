// Dialog-service client. Loaded on demand by the host plug-in step as its own chunk; it sends
// through the main bundle's `invoke` so every call takes the same road.
import { invoke } from './invoke.js'

function withoutUndefined(record) {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined))
}

// The options may be given as a plain title.
function dialogOptions(options) {
  return typeof options === 'string' ? { title: options } : (options ?? {})
}

export async function message(text, options) {
  const { title, kind, okLabel } = dialogOptions(options)
  return invoke('dialog.message', withoutUndefined({ message: String(text), title, kind, okLabel }))
}

function question(cmd) {
  return async (text, options) => {
    const { title, kind, okLabel, cancelLabel } = dialogOptions(options)
    return invoke(
      cmd,
      withoutUndefined({ message: String(text), title, kind, okLabel, cancelLabel }),
    )
  }
}

export const ask = question('dialog.ask')
export const confirm = question('dialog.confirm')

export async function open(options = {}) {
  const { title, defaultPath, directory, multiple, filters } = options
  return invoke(
    'dialog.open',
    withoutUndefined({ title, defaultPath, directory, multiple, filters }),
  )
}

export async function save(options = {}) {
  const { title, defaultPath, filters } = options
  return invoke('dialog.save', withoutUndefined({ title, defaultPath, filters }))
}
