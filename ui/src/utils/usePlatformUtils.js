// Which system, browser and host the page runs on, and putting a Blob onto the user's disk.
import * as detect from './detect.js'
import {
  forceHostFileSave,
  hostPluginsAvailable,
  isHostAvailable,
  saveFileWithHost,
} from './hostUtils.js'
import { fileUtils } from './fileUtils.js'
import { windowsUtils } from './windowsUtils.js'

const PREFIX = '[usePlatformUtils]'

function isDesktopHost() {
  // Both are evaluated so the host detection always runs and logs.
  const initialized = window.__HOST_INITIALIZED__ === true
  const available = isHostAvailable()
  console.log(PREFIX, 'Host initialized:', initialized, 'Host available:', available)
  return initialized || available
}

const hasFileSystemAccessAPI = () => typeof window.showSaveFilePicker === 'function'

async function downloadFile(blob, name, options = {}) {
  const settings = { ...options, useDialog: options.useDialog === true }
  console.log('Download requested:', name, settings)
  try {
    if (isDesktopHost()) {
      if (hostPluginsAvailable()) return await saveFileWithHost(blob, name, settings)
      if (detect.isMacOS() && detect.isSafari())
        return await forceHostFileSave(blob, name, settings)
    }
  } catch (error) {
    console.error(PREFIX, 'Host download failed, falling back:', error)
  }
  return detect.isMacOS()
    ? fileUtils.saveFile(blob, name, settings)
    : windowsUtils.downloadFile(blob, name, settings)
}

const runDownloadTest = () =>
  detect.isMacOS() ? fileUtils.runDownloadTest() : windowsUtils.runDownloadTest()

const extractDataUrlFromText = (text) =>
  (detect.isMacOS() ? fileUtils : windowsUtils).extractDataUrlFromText(text)

function showDownloadDialogForSafari(blob, name) {
  if (!(detect.isMacOS() && detect.isSafari())) {
    console.warn('showDownloadDialogForSafari called but not on Safari/macOS')
    return false
  }
  return downloadFile(blob, name, { useDialog: true })
}

function getPlatformInfo() {
  return {
    platform: navigator.platform,
    browser: {
      isSafari: detect.isSafari(),
      isChrome: detect.isChrome(),
      isFirefox: detect.isFirefox(),
      isEdge: detect.isEdge(),
    },
    environment: { isDesktopHost: isDesktopHost() },
    features: { hasFileSystemAccessAPI: hasFileSystemAccessAPI() },
    userAgent: navigator.userAgent,
  }
}

export const usePlatformUtils = {
  isMacOS: detect.isMacOS,
  isWindows: detect.isWindows,
  isLinux: detect.isLinux,
  isSafari: detect.isSafari,
  isChrome: detect.isChrome,
  isFirefox: detect.isFirefox,
  isEdge: detect.isEdge,
  isDesktopHost,
  hasFileSystemAccessAPI,
  hostPluginsAvailable,
  downloadFile,
  runDownloadTest,
  extractDataUrlFromText,
  showDownloadDialogForSafari,
  getPlatformInfo,
}

export default usePlatformUtils
