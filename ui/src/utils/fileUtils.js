// Saving and downloading on macOS.
import JSZip from 'jszip'
import { makeDataUrlExtractor } from './dataUrl.js'
import { downloadBlob } from './objectUrl.js'

const PREFIX = '[fileUtils]'
const isZipName = (name) => /\.zip$/i.test(name)

// Folder entries first, then one entry per name in the record's order; PNGs arrive as base64.
async function buildZip(zipContent) {
  const zip = new JSZip()
  const names = Object.keys(zipContent)
  if (names.some((name) => name.startsWith('images/'))) zip.folder('images')
  if (names.some((name) => name.startsWith('markdown/'))) zip.folder('markdown')
  for (const name of names) {
    if (name.endsWith('.png')) zip.file(name, zipContent[name], { base64: true })
    else zip.file(name, zipContent[name])
  }
  return zip.generateAsync({ type: 'blob', mimeType: 'application/zip' })
}

function readAsDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(reader.result)
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(blob)
  })
}

function browserDownload(blob, name) {
  downloadBlob(blob, name, 30000)
  console.log(PREFIX, 'Browser download started:', name)
  return true
}

async function saveFile(blob, name, options = {}) {
  try {
    const isZip = Boolean(options.isZip) || Boolean(options.zipContent) || isZipName(name)
    let content = blob
    let fileName = name
    if (options.zipContent) content = await buildZip(options.zipContent)
    if (isZip && !isZipName(fileName)) fileName += '.zip'
    console.log(PREFIX, 'Saving file:', fileName, 'zip:', isZip)

    const host = window.__HOST__
    if (typeof host !== 'undefined') {
      if (isZip) {
        const dataUrl = await readAsDataUrl(content)
        const data = dataUrl.slice(dataUrl.indexOf(',') + 1)
        const path = await host.invoke('save_file', { fileName, data })
        console.log(PREFIX, 'File saved to:', path)
        return true
      }
      const url = URL.createObjectURL(content)
      try {
        await host.invoke('download_file', { url, filename: fileName })
      } finally {
        URL.revokeObjectURL(url)
      }
      return true
    }
    return browserDownload(content, fileName)
  } catch (error) {
    console.error(PREFIX, 'Error saving file:', error)
    return false
  }
}

async function runDownloadTest() {
  const blob = new Blob(['This is a test file to verify download functionality'], {
    type: 'text/plain',
  })
  return saveFile(blob, 'vesper-test-download.txt')
}

export const fileUtils = {
  saveFile,
  browserDownload,
  runDownloadTest,
  extractDataUrlFromText: makeDataUrlExtractor(PREFIX),
}
