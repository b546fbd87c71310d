import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, stubNavigator } from '../test-support/fakeHost.js'
import { usePlatformUtils } from './usePlatformUtils.js'
import { fileUtils } from './fileUtils.js'
import { windowsUtils } from './windowsUtils.js'

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg=='
const LINUX_WEBKIT = {
  platform: 'Linux x86_64',
  userAgent:
    'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15',
  maxTouchPoints: 0,
}
const MAC_SAFARI = {
  platform: 'MacIntel',
  userAgent:
    'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15',
  maxTouchPoints: 0,
}
const HOST_GLOBALS = [
  '__HOST__',
  '__HOST_PLUGIN_DIALOG__',
  '__HOST_PLUGIN_FS__',
  '__HOST_INITIALIZED__',
]

describe('platform utilities', () => {
  let restoreNavigator
  beforeEach(() => {
    for (const level of ['log', 'warn', 'error'])
      vi.spyOn(console, level).mockImplementation(() => {})
    restoreNavigator = stubNavigator(LINUX_WEBKIT)
  })
  afterEach(() => {
    restoreNavigator()
    for (const name of HOST_GLOBALS) delete window[name]
    delete window.showSaveFilePicker
  })

  describe('extractDataUrlFromText', () => {
    it.each([
      ['an image answer', 'Generated Image:\n' + PNG, PNG],
      ['a data URL in quotes', `<img src="${PNG}">`, PNG],
      ['a data URL in brackets', `![image](${PNG})`, PNG],
      ['a data URL followed by text', `${PNG} and more`, PNG],
      [
        'a JPEG data URL',
        'x data:image/jpeg;base64,/9j/4AAQ== y',
        'data:image/jpeg;base64,/9j/4AAQ==',
      ],
      ['bare base64 data', 'payload base64,SGVsbG8= end', 'data:image/png;base64,SGVsbG8='],
      ['a non-image data URL', 'data:text/plain;base64,SGk=', 'data:image/png;base64,SGk='],
      ['text without image data', 'just words', null],
      ['"base64," with no data', 'base64, nothing', null],
    ])('reads %s', (_, text, expected) => {
      expect(usePlatformUtils.extractDataUrlFromText(text)).toBe(expected)
      expect(fileUtils.extractDataUrlFromText(text)).toBe(expected)
    })

    it.each([[''], [null], [undefined], [42]])(
      'answers null for %o without a log line',
      (value) => {
        expect(usePlatformUtils.extractDataUrlFromText(value)).toBeNull()
        expect(console.log).not.toHaveBeenCalled()
      },
    )

    it('logs under the module that did the reading', () => {
      windowsUtils.extractDataUrlFromText('nothing here')
      fileUtils.extractDataUrlFromText(PNG)
      expect(console.log.mock.calls).toEqual([
        ['[windowsUtils] No image data found in text'],
        ['[fileUtils] Found data URL in text'],
      ])
    })
  })

  it('tells Linux WebKit apart from macOS Safari', () => {
    const u = usePlatformUtils
    const flags = () => [
      u.isMacOS(),
      u.isWindows(),
      u.isLinux(),
      u.isSafari(),
      u.isChrome(),
      u.isFirefox(),
      u.isEdge(),
    ]
    expect(flags()).toEqual([false, false, true, true, false, false, false])
    restoreNavigator()
    restoreNavigator = stubNavigator(MAC_SAFARI)
    expect(flags()).toEqual([true, false, false, true, false, false, false])
  })

  it('without host globals isDesktopHost is false and still runs the host detection', () => {
    window.__HOST_INITIALIZED__ = false
    expect(usePlatformUtils.isDesktopHost()).toBe(false)
    expect(console.log).toHaveBeenCalledWith('[hostUtils]', 'Host available:', false)
    expect(console.log).toHaveBeenCalledWith(
      '[usePlatformUtils]',
      'Host initialized:',
      false,
      'Host available:',
      false,
    )
    expect(usePlatformUtils.hostPluginsAvailable()).toBe(false)
  })

  it('reports the platform', () => {
    expect(usePlatformUtils.getPlatformInfo()).toEqual({
      platform: LINUX_WEBKIT.platform,
      browser: { isSafari: true, isChrome: false, isFirefox: false, isEdge: false },
      environment: { isDesktopHost: false },
      features: { hasFileSystemAccessAPI: false },
      userAgent: LINUX_WEBKIT.userAgent,
    })
    expect(Object.keys(usePlatformUtils)).toHaveLength(15)
  })

  describe('fileUtils.saveFile in the host', () => {
    it.each([
      ['report.ZIP', {}, 'report.ZIP'],
      ['notes', { isZip: true }, 'notes.zip'],
      [
        'export',
        { zipContent: { 'markdown/a.md': '# A', 'images/p.png': 'iVBORw0KGgo=' } },
        'export.zip',
      ],
    ])('saves %s with %o as the ZIP %s', async (name, options, fileName) => {
      const host = installFakeHost({ save_file: () => '/home/u/Downloads/' + fileName })
      window.__HOST__ = { invoke: window.__HOST_INTERNALS__.invoke }
      await expect(fileUtils.saveFile(new Blob(['PK']), name, options)).resolves.toBe(true)
      const [call] = host.callsOf('save_file')
      expect(call.args.fileName).toBe(fileName)
      expect(call.args.data).toMatch(/^[A-Za-z0-9+/=]+$/)
    })

    it('answers false when download_file cannot fetch the page object URL', async () => {
      const host = installFakeHost({
        download_file: () => Promise.reject('Failed to download file: unsupported URL'),
      })
      window.__HOST__ = { invoke: window.__HOST_INTERNALS__.invoke }
      await expect(fileUtils.saveFile(new Blob(['text']), 'notes.txt')).resolves.toBe(false)
      expect(host.callsOf('download_file')[0].args).toEqual({
        url: expect.stringMatching(/^blob:/),
        filename: 'notes.txt',
      })
    })
  })

  it('windowsUtils.downloadFile without useDialog never opens the file picker', async () => {
    window.showSaveFilePicker = vi.fn()
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    await expect(windowsUtils.downloadFile(new Blob(['x']), 'a.txt')).resolves.toBe(true)
    expect(window.showSaveFilePicker).not.toHaveBeenCalled()
    expect(click).toHaveBeenCalledTimes(1)
  })

  it('on macOS Safari with a bare host object downloadFile writes through it, false included', async () => {
    restoreNavigator()
    restoreNavigator = stubNavigator(MAC_SAFARI)
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    const writes = []
    window.__HOST__ = {
      path: { downloadDir: async () => '/Users/u/Downloads' },
      fs: { writeBinaryFile: async (record) => writes.push(record) },
    }
    await expect(usePlatformUtils.downloadFile(new Blob(['hi']), 'a.txt')).resolves.toBe(true)
    expect(writes[0].path).toBe('/Users/u/Downloads/a.txt')
    expect(Array.from(writes[0].contents)).toEqual([104, 105])

    delete window.__HOST__.fs
    await expect(usePlatformUtils.downloadFile(new Blob(['hi']), 'a.txt')).resolves.toBe(false)
    expect(click).not.toHaveBeenCalled()
  })

  describe('the two link downloads', () => {
    let clicked
    beforeEach(() => {
      vi.useFakeTimers()
      clicked = []
      vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:app://localhost/d')
      vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
        clicked.push({ download: this.download, inPage: document.body.contains(this) })
      })
    })
    afterEach(() => vi.useRealTimers())

    it.each([
      ['fileUtils.browserDownload', (b, n) => fileUtils.browserDownload(b, n), 30000],
      ['windowsUtils.standardDownload', (b, n) => windowsUtils.standardDownload(b, n), 100],
    ])('%s clicks one link and releases its address after %d ms', (_, download, releaseMs) => {
      expect(download(new Blob(['x']), 'a.txt')).toBe(true)
      expect(clicked).toEqual([{ download: 'a.txt', inPage: true }])
      expect(document.querySelectorAll('a')).toHaveLength(0)
      vi.advanceTimersByTime(releaseMs - 1)
      expect(URL.revokeObjectURL).not.toHaveBeenCalled()
      vi.advanceTimersByTime(1)
      expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:app://localhost/d')
    })
  })
})
