// Host plug-in step: publishes the dialog and file-system service clients on the window when the
// page runs inside our desktop host. The host as configured defines no global API object and
// its user agent carries no host word, so the step skips itself and resolves false at once.
import { invoke } from './invoke.js'
import * as fsClient from './fs.js'

export const HOST_WORD = 'cobalthost'
const PREFIX = '[HostPluginInit]'

const log = (...parts) => console.log(PREFIX, ...parts)
const warn = (...parts) => console.warn(PREFIX, ...parts)
const fail = (...parts) => console.error(PREFIX, ...parts)

export function getVersion() {
  return invoke('app.version')
}

function hostDetected() {
  return (
    typeof window.__HOST__ !== 'undefined' ||
    String(navigator.userAgent).toLowerCase().includes(HOST_WORD)
  )
}

export async function verifyPluginInitialization() {
  await new Promise((resolve) => setTimeout(resolve, 500))
  log('Verifying plugin initialization...')
  if (typeof window.__HOST__ !== 'undefined') {
    log(`${HOST_WORD} core API keys:`, Object.keys(window.__HOST__))
  } else {
    warn(`${HOST_WORD} core API not available`)
  }
  if (typeof window.__HOST_PLUGIN_DIALOG__ !== 'undefined') {
    log('Dialog plugin registered:', Object.keys(window.__HOST_PLUGIN_DIALOG__))
  } else {
    warn('Dialog plugin not registered')
  }
  if (typeof window.__HOST_PLUGIN_FS__ !== 'undefined') {
    log('FS plugin registered:', Object.keys(window.__HOST_PLUGIN_FS__))
  } else {
    warn('FS plugin not registered')
  }
  return true
}

export async function initHostPlugins() {
  try {
    log(`Starting ${HOST_WORD} plugin initialization`)
    const detected = hostDetected()
    log(`${HOST_WORD} detected:`, detected ? 'Yes' : 'No')
    if (!detected) {
      log(`Not running inside ${HOST_WORD}, skipping plugin initialization`)
      return false
    }

    try {
      log(`Initializing ${HOST_WORD} core API`)
      const version = await getVersion()
      log(`${HOST_WORD} version:`, version)
      if (typeof window.__HOST__ === 'undefined') {
        log(`Setting up window.__HOST__ for ${HOST_WORD}`)
        window.__HOST__ = { invoke, app: { getVersion } }
      }
    } catch (error) {
      fail(`Failed to initialize ${HOST_WORD} core API:`, error)
      return false
    }

    const loaded = []

    try {
      log('Loading dialog plugin...')
      const dialog = await import('./dialog.js')
      log('Dialog plugin imported successfully', dialog)
      if (typeof window.__HOST_PLUGIN_DIALOG__ === 'undefined') {
        log(`window.__HOST_PLUGIN_DIALOG__ is not defined, creating it for ${HOST_WORD}`)
        window.__HOST_PLUGIN_DIALOG__ = dialog
      }
      loaded.push('dialog')
    } catch (error) {
      fail('Failed to load dialog plugin:', error)
    }

    try {
      log('Loading fs plugin...')
      const fs = await Promise.resolve(fsClient)
      log('FS plugin imported successfully', fs)
      if (typeof window.__HOST_PLUGIN_FS__ === 'undefined') {
        log(`window.__HOST_PLUGIN_FS__ is not defined, creating it for ${HOST_WORD}`)
        window.__HOST_PLUGIN_FS__ = fs
      }
      loaded.push('fs')
    } catch (error) {
      fail('Failed to load fs plugin:', error)
    }

    await verifyPluginInitialization()
    log(`${HOST_WORD} plugin initialization complete; loaded: ${loaded.join(', ')}`)
    return loaded.length > 0
  } catch (error) {
    fail(`${HOST_WORD} plugin initialization failed:`, error)
    return false
  }
}
