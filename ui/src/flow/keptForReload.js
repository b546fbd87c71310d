// The documents a page still owes, kept in the window's session storage for the page that
// follows (a reload, or the page that comes back once the page's process has ended), which
// sends them again. Only the newest page's list is kept: each hand-over replaces it and the next
// page takes it away.

export const KEPT_KEY = 'cobalt-relay:owed-documents'

/**
 * Keeps `list` under `key` for the next page, or forgets an earlier one when it is empty.
 * Answers false when the storage refused it: an older list left there would be told over the
 * newer one, so it goes too. `what` names the list in the console line of a refusal.
 */
export function keepList(storage, key, list, what) {
  try {
    if (list.length === 0) storage.removeItem(key)
    else storage.setItem(key, JSON.stringify(list))
    return true
  } catch (error) {
    console.error(`Could not keep the ${what} for the next page:`, error)
    try {
      storage.removeItem(key)
    } catch {
      // Nothing can be read back from a storage that refuses even this.
    }
    return false
  }
}

/** Takes the list an earlier page kept under `key`, once: [] when there is none or it cannot be read. */
export function takeList(storage, key) {
  let text
  try {
    text = storage.getItem(key)
    storage.removeItem(key)
  } catch {
    return []
  }
  if (!text) return []
  try {
    const list = JSON.parse(text)
    return Array.isArray(list) ? list : []
  } catch {
    return []
  }
}

/**
 * Keeps `debts` ({ id, name, document, failure } with the failure as text) for the next page,
 * or forgets an earlier list when there are none; false when the storage refused them.
 */
export const keepOwed = (storage, debts) => keepList(storage, KEPT_KEY, debts, 'unsaved documents')

// A flow's document is a list of elements: anything else would be stored in its place.
const isDebt = (debt) =>
  debt !== null &&
  typeof debt === 'object' &&
  typeof debt.id === 'string' &&
  typeof debt.name === 'string' &&
  Array.isArray(debt.document)

/** Takes the list an earlier page kept, once: [] when there is none or it cannot be read. */
export const takeOwed = (storage) => takeList(storage, KEPT_KEY).filter(isDebt)
