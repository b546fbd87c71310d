// Unit tests install their own fake host; without one a command call fails as it would with no
// host at all.
window.__HOST_INTERNALS__ = {
  invoke: () => Promise.reject('no host in this test'),
}
