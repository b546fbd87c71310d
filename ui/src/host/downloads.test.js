import { describe, expect, it } from 'vitest'
import { downloadEnded } from './downloads.js'

const tell = (...args) => window.__HOST_DOWNLOAD_ENDED__(...args)

describe('downloadEnded', () => {
  it("hears its own address's end only, once, however many wait for it", async () => {
    const first = downloadEnded('blob:app://localhost/a')
    const again = downloadEnded('blob:app://localhost/a')
    const other = downloadEnded('blob:app://localhost/b')
    const heard = []
    other.then((ended) => heard.push(ended))
    tell('blob:app://localhost/a', 'My flow (1).json', '')
    // Told a second time (another download of that address): nobody waits for it any more.
    tell('blob:app://localhost/a', 'My flow (2).json', '')
    expect(await first).toEqual({ saved: true, name: 'My flow (1).json' })
    expect(await again).toEqual({ saved: true, name: 'My flow (1).json' })
    await Promise.resolve()
    expect(heard).toEqual([])
    tell('blob:app://localhost/b', 'b.json', 'No free name for `b.json` in the Downloads folder')
    expect(await other).toEqual({
      saved: false,
      failure: 'No free name for `b.json` in the Downloads folder',
    })
  })
})
