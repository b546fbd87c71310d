// The texts a prompt node shows: its header line and the parts of its answer.
import { IMAGE_ANSWER_PREFIX } from '../providers/contract.js'
import { isKnownProvider } from '../../composables/useProviderConfig.js'

export const PROVIDER_TITLES = {
  ollama: 'Ollama',
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  gemini: 'Google Gemini',
  perplexity: 'Perplexity',
}

// A tooltip is drawn whole by the window, so an answer that begins with "Error:" is cut short.
export const TOOLTIP_CHARS = 1000

function tooltipOf(text) {
  const part = drawnPart(text, TOOLTIP_CHARS)
  return part.rest ? part.text + '…' : part.text
}

/**
 * Title, status circle class and circle tooltip; the first condition that holds wins. A provider
 * id the page does not know is shown as no provider chosen.
 */
export function headerState({ executing, response, provider }) {
  if (executing)
    return { title: 'Executing...', status: 'executing', tooltip: 'Executing prompt...' }
  if (typeof response === 'string' && response.startsWith('Error:')) {
    return { title: 'Error', status: 'error', tooltip: tooltipOf(response) }
  }
  if (isKnownProvider(provider)) {
    return {
      title: Object.hasOwn(PROVIDER_TITLES, provider)
        ? PROVIDER_TITLES[provider]
        : 'Select Provider',
      status: 'success',
      tooltip: `${provider} is ready`,
    }
  }
  return { title: 'Select Provider', status: 'neutral', tooltip: 'Please select a provider' }
}

const THINK_OPEN = '<think>'
const THINK_CLOSE = '</think>'

// The first think block (the shortest from the first "<think>" to a "</think>"), found by two
// plain searches: a lazy regular expression tries every "<think>" of an answer that never closes
// one against the whole rest of it, which for a long answer full of them does not end.
function thinkBlock(text) {
  const open = text.indexOf(THINK_OPEN)
  if (open === -1) return null
  const close = text.indexOf(THINK_CLOSE, open + THINK_OPEN.length)
  if (close === -1) return null
  return { start: open, inner: open + THINK_OPEN.length, close, end: close + THINK_CLOSE.length }
}

/** The trimmed inside of the first think block, or null without one. */
export function thinkText(response) {
  const text = response ?? ''
  const block = thinkBlock(text)
  return block ? text.slice(block.inner, block.close).trim() : null
}

// An answer is drawn as a picture only when it really holds an image data URL: an error text of
// an image model stays text, and an answer never makes the page fetch an address.
export function isImageAnswer(response, isImage) {
  return (
    Boolean(isImage) &&
    typeof response === 'string' &&
    response.startsWith(IMAGE_ANSWER_PREFIX + 'data:image/')
  )
}

/** What the answer area shows and Copy copies: the data URL of an image, else the text without its think block. */
export function shownText(response, isImage) {
  const text = response ?? ''
  if (isImageAnswer(text, isImage)) return text.replace(IMAGE_ANSWER_PREFIX, '')
  const block = thinkBlock(text)
  return (block ? text.slice(0, block.start) + text.slice(block.end) : text).trim()
}

// The answer box lays out at most this many characters of a text. Laying out text in the web
// view costs about 1 µs a character of prose and 3 to 5 µs of an unbroken run or of short lines,
// every time the box is laid out anew: five boxes of this many open within about a tenth of a
// second more than five short answers, and still hold some three box heights of text. Copy, the stored flow, the export and
// the nodes fed by this one take the whole text.
export const DRAWN_CHARS = 1 << 13

/** The part of a text the box draws, and how many characters follow it undrawn. */
export function drawnPart(text, limit = DRAWN_CHARS) {
  if (text.length <= limit) return { text, rest: 0 }
  // A character of two code units is not cut in half.
  const code = text.charCodeAt(limit - 1)
  const end = code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit
  return { text: text.slice(0, end), rest: text.length - end }
}

/** The note under a text drawn in part. */
export const undrawnNote = (rest) =>
  `… ${rest.toLocaleString('en-US')} more characters not shown; Copy copies the whole answer.`

/** The PNG bytes of a shown image data URL: the base64 text after its first comma. */
export function imageBytes(dataUrl) {
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1)
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

// About how tall the answer box draws a text (it scrolls beyond 500 px): about 98 characters to
// a 21 px line inside 24 px of padding. Only the room an answer takes while off screen.
const ANSWER_MAX_HEIGHT = 500
const CHARS_PER_LINE = 98
const LINE_HEIGHT = 21
const BOX_PADDING = 24

export function answerBoxHeight(text) {
  let lines = 0
  let start = 0
  const limit = Math.ceil(ANSWER_MAX_HEIGHT / LINE_HEIGHT)
  while (lines < limit) {
    const end = text.indexOf('\n', start)
    const length = (end === -1 ? text.length : end) - start
    lines += Math.max(1, Math.ceil(length / CHARS_PER_LINE))
    if (end === -1) break
    start = end + 1
  }
  return Math.min(ANSWER_MAX_HEIGHT, BOX_PADDING + LINE_HEIGHT * lines)
}
