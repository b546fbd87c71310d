// A stand-in for the host's messaging object: each command is answered by a handler of the
// test; a handler that throws a text rejects the call with that bare text, as the host does.
// A raw argument ({ key, text }) reaches the handler as that key's exact text, as in the host.
export function installFakeHost(handlers = {}) {
  const calls = []
  window.__HOST_INTERNALS__ = {
    async invoke(cmd, given, raw) {
      const args = raw ? { ...given, [raw.key]: raw.text } : given
      calls.push({ cmd, args, raw: Boolean(raw), at: Date.now() })
      const handler = handlers[cmd]
      if (!handler) throw `Command ${cmd} not found`
      return handler(args)
    },
  }
  return {
    calls,
    handlers,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd),
  }
}

export function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// Replaces navigator fields for one test; the returned function restores them.
export function stubNavigator(fields) {
  for (const [key, value] of Object.entries(fields)) {
    Object.defineProperty(window.navigator, key, { value, configurable: true })
  }
  return () => {
    for (const key of Object.keys(fields)) delete window.navigator[key]
  }
}
