import { afterEach, expect, test, vi } from 'vitest'
import { useToast } from '../composables/useToast.js'
import { PAGE_ENDED_MS, pageEndedText, tellPageEnded } from './pageEnded.js'

afterEach(() => vi.restoreAllMocks())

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

test('the word is shown as an error toast and written to the console; no word shows nothing', async () => {
  const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
  const { toast, hideToast } = useToast()
  hideToast()
  await tellPageEnded({})
  expect(toast.visible).toBe(false)
  await tellPageEnded({ __HOST_PAGE_ENDED__: { reason: 'crashed', sessions: false } })
  expect(toast).toMatchObject({
    visible: true,
    type: 'error',
    duration: PAGE_ENDED_MS,
    message: 'The page stopped unexpectedly and was reloaded (it crashed)',
  })
  expect(logged).toHaveBeenCalledWith('The page stopped unexpectedly and was reloaded (it crashed)')
})
