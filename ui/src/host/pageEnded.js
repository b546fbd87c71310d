// The host loads the application again when the page's process ends (a crash, the memory
// limit), and tells the document that comes back, and it alone, as `__HOST_PAGE_ENDED__`:
// { reason, sessions }, `sessions` when the page ended again soon after such a reload and the
// Sessions page was loaded in place of the route shown.
export const PAGE_ENDED_TEXT = 'The page stopped unexpectedly and was reloaded'
export const PAGE_ENDED_AGAIN_TEXT =
  'The page stopped unexpectedly again soon after it was reloaded'
export const PAGE_ENDED_MS = 10000

/** What the person is told about the host's word, if it gave one. */
export function pageEndedText(word) {
  if (!word || typeof word !== 'object') return undefined
  const why = typeof word.reason === 'string' && word.reason !== '' ? ` (it ${word.reason})` : ''
  if (word.sessions === true)
    return `${PAGE_ENDED_AGAIN_TEXT}${why}, so the Sessions page was opened`
  return `${PAGE_ENDED_TEXT}${why}`
}
