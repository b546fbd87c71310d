const MINUTE_MS = 60 * 1000
const HOUR_MS = 60 * MINUTE_MS
const DAY_MS = 24 * HOUR_MS

// A card's "Last modified" text for a time in Unix seconds; `now` in milliseconds.
export function formatRelativeTime(seconds, now = Date.now()) {
  if (!seconds) return 'Never'
  const elapsed = now - seconds * 1000
  if (elapsed < DAY_MS) {
    if (elapsed < MINUTE_MS) return 'Just now'
    if (elapsed < HOUR_MS) return Math.floor(elapsed / MINUTE_MS) + 'm ago'
    return Math.floor(elapsed / HOUR_MS) + 'h ago'
  }
  return new Date(seconds * 1000).toLocaleDateString()
}
