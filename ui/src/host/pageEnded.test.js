import { expect, test } from 'vitest'
import { pageEndedText } from './pageEnded.js'

test.each([
  [undefined, undefined],
  ['crashed', undefined],
  [
    { reason: 'crashed', sessions: false },
    'The page stopped unexpectedly and was reloaded (it crashed)',
  ],
  [
    { reason: 'passed its memory limit' },
    'The page stopped unexpectedly and was reloaded (it passed its memory limit)',
  ],
  [
    { reason: 'crashed', sessions: true },
    'The page stopped unexpectedly again soon after it was reloaded (it crashed), so the Sessions page was opened',
  ],
  [{ reason: 7, sessions: 'yes' }, 'The page stopped unexpectedly and was reloaded'],
])('the host word %j is told as %j', (word, text) => {
  expect(pageEndedText(word)).toBe(text)
})
