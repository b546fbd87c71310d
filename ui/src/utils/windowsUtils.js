// Saving and downloading on every system but macOS.
import { browserName } from './detect.js'
import { isHostAvailable, saveFileWithHost } from './hostUtils.js'
import { makeDataUrlExtractor } from './dataUrl.js'
import { downloadBlob } from './objectUrl.js'

const PREFIX = '[windowsUtils]'

function standardDownload(blob, name) {
  downloadBlob(blob, name, 100)
  return true
}

async function downloadFile(blob, name, options = {}) {
  try {
    const hostAvailable = isHostAvailable()
    console.log('Downloading file:', name)
    console.log('Host available:', hostAvailable)
    console.log('Browser:', browserName())
    console.log('Expected location: %USERPROFILE%\\Downloads\\' + name)

    if (hostAvailable) {
      try {
        return await saveFileWithHost(blob, name, options)
      } catch (error) {
        console.error(PREFIX, 'Host save failed:', error)
      }
    }

    if (typeof window.showSaveFilePicker === 'function' && options.useDialog) {
      try {
        const type = name.endsWith('.zip')
          ? { description: 'ZIP file', accept: { 'application/zip': ['.zip'] } }
          : { description: 'Text file', accept: { 'text/plain': ['.txt'] } }
        const handle = await window.showSaveFilePicker({ suggestedName: name, types: [type] })
        const writable = await handle.createWritable()
        await writable.write(blob)
        await writable.close()
        return true
      } catch (error) {
        if (error?.name === 'AbortError') return false
        console.error(PREFIX, 'File picker failed:', error)
      }
    }

    return standardDownload(blob, name)
  } catch (error) {
    console.error(PREFIX, 'Error downloading file:', error)
    return false
  }
}

async function runDownloadTest() {
  const blob = new Blob(['This is a test file to verify download functionality'], {
    type: 'text/plain',
  })
  return downloadFile(blob, 'cobaltrelay-test-download.txt')
}

export const windowsUtils = {
  downloadFile,
  standardDownload,
  runDownloadTest,
  extractDataUrlFromText: makeDataUrlExtractor(PREFIX),
}
