// The text of a failure as the page shows it: a command failure is its bare error text,
// anything else carries its own message.
export function messageOf(failure) {
  if (typeof failure === 'string') return failure
  const message = failure?.message
  return message === undefined || message === null ? String(failure) : String(message)
}
