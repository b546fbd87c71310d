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

/**
 * Title, status circle class and circle tooltip; the first condition that holds wins. A provider
 * id the page does not know is shown as no provider chosen.
 */
export function headerState({ executing, response, provider }) {
  if (executing)
    return { title: 'Executing...', status: 'executing', tooltip: 'Executing prompt...' }
  if (typeof response === 'string' && response.startsWith('Error:')) {
    return { title: 'Error', status: 'error', tooltip: response }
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

const THINK_BLOCK = /<think>([\s\S]*?)<\/think>/

/** The trimmed inside of the first think block, or null without one. */
export function thinkText(response) {
  const match = THINK_BLOCK.exec(response ?? '')
  return match ? match[1].trim() : null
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
  return text.replace(THINK_BLOCK, '').trim()
}

// The answer box lays out at most this many characters of a text; an answer of tens of MB would
// cost the page gigabytes of line boxes and minutes of layout. Copy still takes the whole text.
export const DRAWN_CHARS = 1 << 21

/** The part of a text the box draws, and how many characters follow it undrawn. */
export function drawnPart(text) {
  if (text.length <= DRAWN_CHARS) return { text, rest: 0 }
  return { text: text.slice(0, DRAWN_CHARS), rest: text.length - DRAWN_CHARS }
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
