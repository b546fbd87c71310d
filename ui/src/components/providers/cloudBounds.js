// Every cloud generation ends: a bound on the whole call (long enough for an image model or a long
// completion), and one on a body that stops arriving once its head has come. The host may set
// both; the tests make them small.
import { pageConfig } from '../../host/pageConfig.js'

const DEFAULT_CLOUD_TIMEOUT_MS = 600000
const DEFAULT_STALLED_BODY_MS = 30000
// Past this a page timer fires at once.
const LONGEST_TIMER_MS = 2147483647

function bound(value, fallback) {
  return Number.isInteger(value) && value > 0 && value <= LONGEST_TIMER_MS ? value : fallback
}

export const cloudTimeoutMs = () => bound(pageConfig().cloudTimeoutMs, DEFAULT_CLOUD_TIMEOUT_MS)
export const stalledBodyMs = () => bound(pageConfig().stalledBodyMs, DEFAULT_STALLED_BODY_MS)

const seconds = (ms) => `${ms / 1000} s`

/**
 * The response with its body read through a watch: when a read brings no bytes for `ms`, the body
 * fails with the stall text, the rest of it is dropped and `stalled` is told. Reads start as soon
 * as the head has come, so a body that never starts is caught as well.
 */
function watchedBody(response, ms, stalled) {
  if (!response.body) return response
  const reader = response.body.getReader()
  const body = new ReadableStream({
    async pull(controller) {
      let timer
      const stall = new Promise((_, reject) => {
        timer = setTimeout(() => {
          const failure = new Error(`The response stopped arriving for ${seconds(ms)}`)
          stalled(failure)
          reject(failure)
        }, ms)
      })
      try {
        const { done, value } = await Promise.race([reader.read(), stall])
        if (done) controller.close()
        else controller.enqueue(value)
      } catch (failure) {
        reader.cancel(failure).catch(() => {})
        controller.error(failure)
      } finally {
        clearTimeout(timer)
      }
    },
    cancel: (reason) => reader.cancel(reason),
  })
  return new Response(body, {
    status: response.status,
    statusText: response.statusText,
    headers: response.headers,
  })
}

// The generations under way, by the number that a library without a fetch of its own carries in
// the header below, so that the page's fetch finds the generation a request belongs to.
const CALL_HEADER = 'x-cobalt-generation'
const underWay = new Map()
let lastNumber = 0
let pageFetchWatched = false

/**
 * The Gemini library takes no fetch of its own and calls the page's: from now on the page's fetch
 * hands a request that carries a generation's header (taken off first) to that generation's
 * fetch, and leaves every other request as it was.
 */
export function watchPageFetch() {
  if (pageFetchWatched) return
  pageFetchWatched = true
  const pageFetch = globalThis.fetch
  globalThis.fetch = async (input, init) => {
    const headers = new Headers(init?.headers)
    const generation = underWay.get(headers.get(CALL_HEADER))
    if (!generation) return pageFetch(input, init)
    headers.delete(CALL_HEADER)
    return generation.fetch(input, { ...init, headers }, pageFetch)
  }
}

/**
 * One generation's bounds. `signal`, for the libraries to carry to their requests, is aborted once
 * the overall bound passes; `fetch` watches every answer's body; `header` marks the requests of a
 * library that goes through the page's fetch (watchPageFetch). `settle(promise)` is the call's
 * outcome, or the bound's failure as soon as it passes even if a library does not give up;
 * `failureOf(failure)` is what a failed call failed of: the overall bound, a stalled body of its
 * last request (a library may retry, or wrap the stall in an error of its own), or the failure.
 */
export function generationBound() {
  const ms = cloudTimeoutMs()
  const controller = new AbortController()
  const number = String((lastNumber += 1))
  let expired = null
  let stalled = null
  let timer
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => {
      expired = new Error(`The server did not answer within ${seconds(ms)}`)
      controller.abort(expired)
      reject(expired)
    }, ms)
  })
  expiry.catch(() => {})
  const generation = {
    signal: controller.signal,
    header: { [CALL_HEADER]: number },
    async fetch(input, init, send = globalThis.fetch) {
      stalled = null
      const response = await send(input, init)
      return watchedBody(response, stalledBodyMs(), (failure) => (stalled = failure))
    },
    settle: (promise) =>
      Promise.race([promise, expiry]).finally(() => {
        clearTimeout(timer)
        underWay.delete(number)
      }),
    failureOf: (failure) => expired ?? stalled ?? failure,
  }
  underWay.set(number, generation)
  return generation
}
