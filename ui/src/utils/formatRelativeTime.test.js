import { describe, expect, it } from 'vitest'
import { formatRelativeTime } from './formatRelativeTime.js'

const NOW_S = 1_800_000_000
const NOW_MS = NOW_S * 1000
const ago = (s) => NOW_S - s

describe('formatRelativeTime', () => {
  it.each([
    ['zero', 0, 'Never'],
    ['absent', undefined, 'Never'],
    ['null', null, 'Never'],
    ['this second', ago(0), 'Just now'],
    ['59 s', ago(59), 'Just now'],
    ['60 s', ago(60), '1m ago'],
    ['59 min 59 s', ago(59 * 60 + 59), '59m ago'],
    ['59 min', ago(59 * 60), '59m ago'],
    ['60 min', ago(60 * 60), '1h ago'],
    ['23 h 59 min', ago(23 * 3600 + 59 * 60), '23h ago'],
    ['24 h', ago(24 * 3600), new Date(ago(24 * 3600) * 1000).toLocaleDateString()],
    ['a year', ago(365 * 24 * 3600), new Date(ago(365 * 24 * 3600) * 1000).toLocaleDateString()],
    ['in the future', NOW_S + 3600, 'Just now'],
  ])('%s gives %j', (_, seconds, text) => {
    expect(formatRelativeTime(seconds, NOW_MS)).toBe(text)
  })

  it('writes older times as the locale date in figures', () => {
    expect(formatRelativeTime(ago(2 * 24 * 3600), NOW_MS)).toMatch(/\d/)
    expect(formatRelativeTime(ago(2 * 24 * 3600), NOW_MS)).not.toMatch(/ago|Never|Just/)
  })
})
