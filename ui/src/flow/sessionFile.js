// The session file that Export writes and Import reads: {"name", "data"} and nothing else.

export const SESSION_FILE_TYPE = 'application/json'
export const INVALID_SESSION_FILE = 'Invalid session file format'

// Two-space layout, "name" before "data"; the document goes in as a JSON value, not as text.
export function sessionFileText(name, data) {
  return JSON.stringify({ name, data }, null, 2)
}

// The name as stored, neither shortened nor cleaned.
export function sessionFileName(name) {
  return name + '.json'
}

// Both members must count as true: an empty array is a document, an empty name is not.
export function isSessionFile(value) {
  return Boolean(value?.name) && Boolean(value?.data)
}

// The file's name and document, or a throw: the parser's error, or INVALID_SESSION_FILE.
export function readSessionFile(text) {
  const parsed = JSON.parse(text)
  if (!isSessionFile(parsed)) throw new Error(INVALID_SESSION_FILE)
  return { name: parsed.name, data: parsed.data }
}
