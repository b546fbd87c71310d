import { pageConfig } from './pageConfig.js'

// The page's one road to the backend: the host's internal messaging object. A failed command
// rejects with the command's error text itself (a bare string), never with an Error.
//
// `raw` ({ key, text }) hands one argument over as a text the host takes as it is, so that a
// large JSON document is not escaped a second time inside the call's own JSON. A host that does
// not take it gets the text inside the arguments.
export async function invoke(cmd, args = {}, raw = undefined) {
  const host = window.__HOST_INTERNALS__
  if (raw === undefined) return host.invoke(cmd, args)
  if (takesRawArgument(host)) return host.invoke(cmd, args, raw)
  return host.invoke(cmd, { ...args, [raw.key]: raw.text })
}

function takesRawArgument(host) {
  return pageConfig().rawArgs === true || host.invoke.length >= 3
}
