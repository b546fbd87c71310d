import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { OBJECT_URL_RELEASE_MS, downloadBlob } from './objectUrl.js'

describe('downloadBlob', () => {
  let clicked
  beforeEach(() => {
    vi.useFakeTimers()
    clicked = []
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:app://localhost/abc')
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicked.push({
        href: this.href,
        download: this.download,
        inPage: document.body.contains(this),
      })
    })
  })
  afterEach(() => vi.useRealTimers())

  it('clicks one temporary link with the download name and removes it', () => {
    downloadBlob(new Blob(['{}'], { type: 'application/json' }), 'My flow.json')
    expect(clicked).toEqual([
      { href: 'blob:app://localhost/abc', download: 'My flow.json', inPage: true },
    ])
    expect(document.querySelectorAll('a')).toHaveLength(0)
  })

  it('releases the address only after the delay', () => {
    downloadBlob(new Blob(['x']), 'x.json')
    vi.advanceTimersByTime(OBJECT_URL_RELEASE_MS - 1)
    expect(URL.revokeObjectURL).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:app://localhost/abc')
  })

  it('waits a few seconds, not a moment', () => {
    expect(OBJECT_URL_RELEASE_MS).toBeGreaterThanOrEqual(2000)
  })
})
