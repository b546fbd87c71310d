// Host detection and saving through the host's dialog and file-system services. As configured
// the plug-in step publishes none of them, so these tests answer false.
import { HOST_WORD } from '../host/plugins.js'

const PREFIX = '[hostUtils]'

export function isHostAvailable() {
  try {
    console.log(PREFIX, 'Checking whether the desktop host is available')
    const host = window.__HOST__
    const hostDefined = typeof host !== 'undefined'
    console.log(PREFIX, 'window.__HOST__ defined:', hostDefined)
    const checks = {
      hostDefined,
      hasApp: Boolean(host?.app),
      hasWindow: Boolean(host?.window),
      hasPath: Boolean(host?.path),
      dialogPlugin: typeof window.__HOST_PLUGIN_DIALOG__ !== 'undefined',
      fsPlugin: typeof window.__HOST_PLUGIN_FS__ !== 'undefined',
      hasInvoke: typeof host?.invoke === 'function',
    }
    // Logged for diagnosis only; the user agent does not decide.
    const userAgentNamesHost = String(navigator.userAgent).toLowerCase().includes(HOST_WORD)
    console.log(PREFIX, 'Host checks:', { ...checks, userAgentNamesHost }, navigator.userAgent)
    const available = Object.values(checks).some(Boolean)
    console.log(PREFIX, 'Host available:', available)
    return available
  } catch (error) {
    console.error(PREFIX, 'Error checking host availability:', error)
    return false
  }
}

export function hostPluginsAvailable() {
  try {
    return (
      typeof window.__HOST_PLUGIN_DIALOG__ !== 'undefined' &&
      typeof window.__HOST_PLUGIN_FS__ !== 'undefined'
    )
  } catch (error) {
    console.error(PREFIX, 'Error checking host plugins:', error)
    return false
  }
}

async function readBytes(blob) {
  return new Uint8Array(await blob.arrayBuffer())
}

function extensionOf(name) {
  const dot = name.lastIndexOf('.')
  return dot === -1 ? name : name.slice(dot + 1)
}

// Writes through the file-system service when published, else through the host object itself.
async function writeBytes(host, path, bytes) {
  const fs = window.__HOST_PLUGIN_FS__
  if (typeof fs?.writeFile === 'function') {
    await fs.writeFile(path, bytes)
    return true
  }
  const writeBinaryFile = host.fs?.writeBinaryFile
  if (typeof writeBinaryFile === 'function') {
    if (writeBinaryFile.length <= 1) await writeBinaryFile({ path, contents: bytes })
    else await writeBinaryFile(path, bytes)
    return true
  }
  console.warn(PREFIX, 'No file writer available')
  return false
}

async function saveToDownloads(host, name, bytes) {
  try {
    const folder = await host.path.downloadDir()
    const path = await host.path.join(folder, name)
    const written = await writeBytes(host, path, bytes)
    if (written) {
      console.log(PREFIX, 'Saved to the Downloads folder:', path)
      try {
        await window.__HOST_PLUGIN_DIALOG__?.message(
          `File was saved to your Downloads folder as "${name}"`,
          { title: 'File Saved', kind: 'info' },
        )
      } catch (error) {
        console.error(PREFIX, 'Could not show the saved-file message:', error)
      }
    }
    return written
  } catch (error) {
    console.error(PREFIX, 'Saving to the Downloads folder failed:', error)
    return false
  }
}

export async function saveFileWithHost(blob, name, _options = {}) {
  try {
    const host = window.__HOST__
    if (!host) {
      console.log(PREFIX, 'No host object, cannot save through the host')
      return false
    }
    const bytes = await readBytes(blob)
    try {
      const dialog = window.__HOST_PLUGIN_DIALOG__
      let path
      if (typeof dialog?.save === 'function') {
        const extension = extensionOf(name)
        path = await dialog.save({
          defaultPath: name,
          title: 'Save File',
          filters: [
            extension
              ? { name: extension.toUpperCase() + ' Files', extensions: [extension] }
              : { name: 'All Files', extensions: ['*'] },
            { name: 'All Files', extensions: ['*'] },
          ],
        })
      } else if (typeof host.dialog?.save === 'function') {
        path = await host.dialog.save({ defaultPath: name })
      } else {
        console.warn(PREFIX, 'No save dialog available')
        return false
      }
      if (!path) {
        console.log(PREFIX, 'Save dialog closed without a path')
        return false
      }
      const written = await writeBytes(host, path, bytes)
      if (written) console.log(PREFIX, 'File saved to:', path)
      return written
    } catch (error) {
      console.error(PREFIX, 'Saving through the host failed:', error)
      if (typeof host.path?.downloadDir === 'function') return saveToDownloads(host, name, bytes)
      return false
    }
  } catch (error) {
    console.error(PREFIX, 'Error saving file with the host:', error)
    return false
  }
}

// The macOS Safari way: straight through the host object, without the service clients.
export async function forceHostFileSave(blob, name, options = {}) {
  try {
    const host = window.__HOST__
    if (!host) {
      console.log(PREFIX, 'No host object, cannot force a host save')
      return false
    }
    const bytes = await readBytes(blob)
    let path
    if (options.useDialog === true) {
      if (typeof host.dialog?.save !== 'function') {
        console.error(PREFIX, 'No host save dialog; host members:', Object.keys(host))
        return false
      }
      path = await host.dialog.save({
        defaultPath: name,
        filters: [
          {
            name: name.endsWith('.zip') ? 'ZIP File' : 'Text File',
            extensions: [extensionOf(name)],
          },
        ],
      })
      if (!path) return false
    } else {
      if (typeof host.path?.downloadDir !== 'function') {
        console.error(PREFIX, 'No host Downloads folder; host members:', Object.keys(host))
        return false
      }
      path = (await host.path.downloadDir()) + '/' + name
    }
    const writeBinaryFile = host.fs?.writeBinaryFile
    if (typeof writeBinaryFile !== 'function') {
      console.error(PREFIX, 'No host file writer; host members:', Object.keys(host))
      return false
    }
    if (writeBinaryFile.length <= 1) await writeBinaryFile({ path, contents: bytes })
    else await writeBinaryFile(path, bytes)
    console.log(PREFIX, 'File written to:', path)
    return true
  } catch (error) {
    console.error(PREFIX, 'Error forcing a host file save:', error)
    return false
  }
}

export const hostUtils = {
  isHostAvailable,
  hostPluginsAvailable,
  saveFileWithHost,
  forceHostFileSave,
}
