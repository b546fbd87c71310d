// The host tells the page how each download it saved ended, by the download's address (a link's
// object URL): window.__HOST_DOWNLOAD_ENDED__(url, name, failure), with the name the file was
// saved under in Downloads, or the failure's text (empty when it was saved).

// url -> the resolvers of the downloads of that address still waiting to hear.
const waiting = new Map()

function told(url, name, failure) {
  const resolvers = waiting.get(url)
  if (!resolvers) return
  waiting.delete(url)
  const ended = failure
    ? { saved: false, failure: String(failure) }
    : { saved: true, name: String(name) }
  for (const resolve of resolvers) resolve(ended)
}

// Whether this page runs in the host, which tells how its downloads end.
export const hostTellsDownloads = () => typeof window.__HOST_INTERNALS__ !== 'undefined'

// How the download of `url` ends: { saved: true, name } or { saved: false, failure }. Asked for
// before the host can tell, i.e. in the same task as the link's click.
export function downloadEnded(url) {
  window.__HOST_DOWNLOAD_ENDED__ = told
  return new Promise((resolve) => {
    if (!waiting.has(url)) waiting.set(url, [])
    waiting.get(url).push(resolve)
  })
}
