// The documents a page still owes, kept in the window's session storage for the page that
// follows (a reload, or the page that comes back once the page's process has ended), which
// sends them again. Only the newest page's list is kept: each hand-over replaces it and the next
// page takes it away.

export const KEPT_KEY = 'cobalt-relay:owed-documents'

/**
 * Keeps `debts` ({ id, name, document, failure } with the failure as text) for the next page,
 * or forgets an earlier list when there are none. Answers false when the storage refused them:
 * an older list left there would be sent over newer documents, so it goes too.
 */
export function keepOwed(storage, debts) {
  try {
    if (debts.length === 0) storage.removeItem(KEPT_KEY)
    else storage.setItem(KEPT_KEY, JSON.stringify(debts))
    return true
  } catch (error) {
    console.error('Could not keep the unsaved documents for the next page:', error)
    try {
      storage.removeItem(KEPT_KEY)
    } catch {
      // Nothing can be read back from a storage that refuses even this.
    }
    return false
  }
}

// A flow's document is a list of elements: anything else would be stored in its place.
const isDebt = (debt) =>
  debt !== null &&
  typeof debt === 'object' &&
  typeof debt.id === 'string' &&
  typeof debt.name === 'string' &&
  Array.isArray(debt.document)

/** Takes the list an earlier page kept, once: [] when there is none or it cannot be read. */
export function takeOwed(storage) {
  let text
  try {
    text = storage.getItem(KEPT_KEY)
    storage.removeItem(KEPT_KEY)
  } catch {
    return []
  }
  if (!text) return []
  try {
    const debts = JSON.parse(text)
    return Array.isArray(debts) ? debts.filter(isDebt) : []
  } catch {
    return []
  }
}
