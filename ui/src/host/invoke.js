// The page's one road to the backend: the host's internal messaging object. A failed command
// rejects with the command's error text itself (a bare string), never with an Error.
export async function invoke(cmd, args = {}) {
  return window.__HOST_INTERNALS__.invoke(cmd, args)
}
